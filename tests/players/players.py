"""One runner per player. Each plays a URL to its end (or from --seek) and
returns a Result with what it decoded, counted where the player hands its
decoded output over, never from its own statistics:

- ffmpeg: its framecrc muxer writes one line per decoded frame (raw video,
  PCM audio) with the frame's duration; audio durations are in 1/rate units.
- GStreamer (gst-launch-1.0, hlsdemux, decodebin with the libav decoders):
  pictures through y4menc and mono S16 PCM into named pipes. The pictures are
  converted to Y444 first: y4menc writes a decoder's I420 buffer with its
  padding, which breaks the frame size its header announces. gst-launch
  prints buffers only through its lossy last-message notifications, so those
  are not counted.
- VLC (cvlc): its "yuv" video output writes each displayed picture as
  YUV4MPEG2 and its "afile" audio output the PCM it plays. VLC's own
  statistics count decoded blocks twice and not samples.
- mpv: libavfilter's showinfo/ashowinfo in its filter chains log one line per
  decoded picture and audio frame (with nb_samples); --untimed with
  --ao-null-untimed plays as fast as it decodes, --framedrop=no drops nothing.
"""

import os
import pwd
import re
import shutil

import sinks

PLAYERS = ("ffmpeg", "gstreamer", "vlc", "mpv")
_PROGRAMS = {
    "ffmpeg": ["ffmpeg"],
    "gstreamer": ["gst-launch-1.0", "gst-inspect-1.0"],
    "vlc": ["cvlc"],
    "mpv": ["mpv"],
}


class Result:
    def __init__(self):
        self.video_frames = 0
        self.audio_samples = 0
        self.errors = []  # decoder (and, for GStreamer, bus) error lines
        self.failure = None  # why the run itself failed (exit status, timeout)
        self.skipped = None  # why this player did not run


def available(name):
    if not all(shutil.which(p) for p in _PROGRAMS[name]):
        return False
    if name == "gstreamer":
        return sinks.run_bounded(["gst-inspect-1.0", "hlsdemux"], 30)[0] == 0
    return True


def play(name, url, seek, timeout, workdir):
    return _RUNNERS[name](url, seek, timeout, os.path.join(workdir, name))


def _finish(result, status, timed_out, counters):
    for counter in counters:
        counter.finish()
    if timed_out:
        result.failure = "did not finish in time"
    elif status != 0:
        result.failure = "exit status %d" % status
    return result


class _FramecrcCounter(sinks.PipeCounter):
    def __init__(self, path):
        self.video_frames = 0
        self.audio_samples = 0
        self._pending = b""
        self._kind = {}
        self._tb = {}
        self._rate = {}
        super().__init__(path)

    def count(self, chunk):
        lines = (self._pending + chunk).split(b"\n")
        self._pending = lines.pop()
        for line in lines:
            self._line(line.decode("ascii", "replace"))

    def _line(self, line):
        header = re.match(r"#(\w+) (\d+): (.*)", line)
        if header:
            key, index, value = header.group(1), int(header.group(2)), header.group(3)
            if key == "media_type":
                self._kind[index] = value
            elif key == "tb":
                num, den = value.split("/")
                self._tb[index] = (int(num), int(den))
            elif key == "sample_rate":
                self._rate[index] = int(value)
            return
        if line.startswith("#") or not line:
            return
        fields = [f.strip() for f in line.split(",")]
        index = int(fields[0])
        if self._kind.get(index) == "video":
            self.video_frames += 1
        elif self._kind.get(index) == "audio":
            num, den = self._tb[index]
            self.audio_samples += int(fields[3]) * num * self._rate[index] // den


def _play_ffmpeg(url, seek, timeout, workdir):
    os.makedirs(workdir)
    frames = _FramecrcCounter(os.path.join(workdir, "frames.crc"))
    result = Result()
    argv = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"]
    if seek > 0:
        argv += ["-ss", str(seek)]
    argv += ["-i", url, "-map", "0:v?", "-map", "0:a?", "-f", "framecrc", frames.path]
    # At -v error everything ffmpeg prints is an error: the demuxer's (a
    # segment that does not load) as much as the decoders'.
    status, timed_out = sinks.run_bounded(argv, timeout, result.errors.append)
    _finish(result, status, timed_out, [frames])
    result.video_frames, result.audio_samples = frames.video_frames, frames.audio_samples
    return result


# libav's warnings are FFmpeg's decoders' messages ("error while decoding
# MB"); GstVideoDecoder and GstAudioDecoder warn also of timestamps that go
# backwards at a segment's start (hlsdemux on fMP4 with B-frames), which
# decodes every frame all the same, so only their errors count.
_GST_DECODER_LOG = re.compile(r"\b(WARN\s+libav|ERROR\s+(libav|videodecoder|audiodecoder))\b")


def _play_gstreamer(url, seek, timeout, workdir):
    result = Result()
    if seek > 0:
        result.skipped = "skipped: gst-launch-1.0 cannot seek"
        return result
    os.makedirs(workdir)
    video = sinks.Y4mCounter(os.path.join(workdir, "video.y4m"))
    audio = sinks.RawAudioCounter(os.path.join(workdir, "audio.raw"), 2)
    pipeline = (
        "souphttpsrc location=%s ! hlsdemux ! decodebin name=d "
        "d. ! queue ! videoconvert ! video/x-raw,format=Y444 ! y4menc ! filesink location=%s "
        "d. ! queue ! audioconvert ! audio/x-raw,format=S16LE,channels=1 "
        "! filesink location=%s" % (url, video.path, audio.path)
    )
    env = dict(os.environ, GST_DEBUG="libav:2,videodecoder:2,audiodecoder:2", GST_DEBUG_NO_COLOR="1")

    def on_line(line):
        # Bus errors and warnings (gst-launch prints them as "ERROR: from
        # element ...") and the decoders' own warnings.
        if line.startswith(("ERROR:", "WARNING:")) or _GST_DECODER_LOG.search(line):
            result.errors.append(line)

    status, timed_out = sinks.run_bounded(["gst-launch-1.0", "-q"] + pipeline.split(), timeout, on_line, env)
    _finish(result, status, timed_out, [video, audio])
    result.video_frames, result.audio_samples = video.frames, audio.samples
    if video.error:
        result.errors.append(video.error)
    return result


# "[0x55d0] avcodec decoder error: ..." : module, object type, level.
_VLC_DECODER_LOG = re.compile(r"^\[[0-9a-f]+\] \S+ (decoder|packetizer) error:")
# avcodec first offers the video output a hardware surface (VAOP), even with
# --avcodec-hw=none; the yuv output cannot take it, and the decoder logs this
# before it falls back to software pictures. Likewise for AC-3 and E-AC-3 it
# first offers the audio output the undecoded stream (pass-through), which
# afile refuses, and then decodes. An output that never comes shows as
# missing frames or samples.
_VLC_PROBE_LOGS = (
    "main decoder error: failed to create video output",
    "main decoder error: failed to create audio output",
)


def _as_unprivileged(workdir):
    """VLC refuses to run as root: run it as nobody, with a home of its own
    (it writes its plugin cache and settings there)."""
    if os.geteuid() != 0:
        return [], dict(os.environ)
    nobody = pwd.getpwnam("nobody")
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    os.chown(home, nobody.pw_uid, nobody.pw_gid)
    prefix = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
    return prefix, dict(os.environ, HOME=home)


def _play_vlc(url, seek, timeout, workdir):
    os.makedirs(workdir)
    os.chmod(workdir, 0o777)
    prefix, env = _as_unprivileged(workdir)
    video = sinks.Y4mCounter(os.path.join(workdir, "video.y4m"))
    audio = sinks.RawAudioCounter(os.path.join(workdir, "audio.raw"), 2)
    result = Result()
    # Software decoding only (--avcodec-hw=none): pictures the yuv output can
    # write. Late pictures are not dropped: the output is timed.
    argv = prefix + [
        "cvlc", "--no-dbus", "--play-and-exit", "--no-video-title-show", "--avcodec-hw=none",
        "--no-drop-late-frames", "--no-skip-frames",
        "--vout=yuv", "--yuv-yuv4mpeg2", "--yuv-chroma=I420", "--yuv-file=" + video.path,
        "--aout=afile", "--audiofile-format=s16", "--audiofile-channels=1", "--no-audiofile-wav",
        "--audiofile-file=" + audio.path,
    ]  # fmt: skip
    if seek > 0:
        argv.append("--start-time=%s" % seek)
    argv.append(url)

    def on_line(line):
        if _VLC_DECODER_LOG.search(line) and not any(p in line for p in _VLC_PROBE_LOGS):
            result.errors.append(line)

    status, timed_out = sinks.run_bounded(argv, timeout, on_line, env)
    _finish(result, status, timed_out, [video, audio])
    result.video_frames, result.audio_samples = video.frames, audio.samples
    if video.error:
        result.errors.append(video.error)
    return result


_MPV_DECODER_MODULES = ("[vd]", "[ad]", "[ffmpeg/video]", "[ffmpeg/audio]")
_MPV_AUDIO_FRAME = re.compile(r"Parsed_ashowinfo_\d+: n:\s*\d+ .*nb_samples:(\d+)")
_MPV_VIDEO_FRAME = re.compile(r"Parsed_showinfo_\d+: n:\s*\d+ ")


def _play_mpv(url, seek, timeout, workdir):
    result = Result()
    # showinfo logs at libavfilter's info level, which mpv shows in its
    # "ffmpeg" module at verbose; the decoders' modules stay at warnings.
    argv = [
        "mpv", "--no-config", "--quiet", "--no-input-terminal", "--untimed", "--framedrop=no",
        "--vo=null", "--ao=null", "--ao-null-untimed",
        "--vf=lavfi=[showinfo]", "--af=lavfi=[ashowinfo]",
        "--msg-level=all=warn,ffmpeg=v,ffmpeg/video=warn,ffmpeg/audio=warn,ffmpeg/demuxer=warn",
    ]  # fmt: skip
    if seek > 0:
        argv.append("--start=%s" % seek)
    argv.append(url)

    def on_line(line):
        audio = _MPV_AUDIO_FRAME.search(line)
        if audio:
            result.audio_samples += int(audio.group(1))
        elif _MPV_VIDEO_FRAME.search(line):
            result.video_frames += 1
        elif line.startswith(_MPV_DECODER_MODULES):
            result.errors.append(line)

    status, timed_out = sinks.run_bounded(argv, timeout, on_line)
    return _finish(result, status, timed_out, [])


_RUNNERS = {
    "ffmpeg": _play_ffmpeg,
    "gstreamer": _play_gstreamer,
    "vlc": _play_vlc,
    "mpv": _play_mpv,
}
