#!/usr/bin/env python3
"""Plays every codec combination of phones, cameras and films, made here with
ffmpeg, from our own server (vod_test_server on a free port of 127.0.0.1) in
ffmpeg, GStreamer, VLC and mpv through play_hls.py: whole, and from the
middle for the players that seek. Every player must decode the source's
counts.

  server_play_test.py <vod_test_server> [case ...] [--reference]

--reference plays ffmpeg's own HLS of the same files instead (`-c copy -f hls`,
served by a small HTTP server), to tell our faults from a player's.

Exit status: 0 passed, 1 failed, 77 when a player or an encoder is missing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.dont_write_bytecode = True  # keeps the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import fixtures  # noqa: E402
from players_test import Server  # noqa: E402

PLAY_HLS = os.path.join(HERE, "play_hls.py")
SKIP = 77
PLAYERS = ("ffmpeg", "gstreamer", "vlc", "mpv")
SEEKING_PLAYERS = ("ffmpeg", "vlc", "mpv")  # gst-launch-1.0 cannot seek
SEEK_SECONDS = 6.0

# 12 s at 25 fps with a key frame each second: a whole 10 s window and a
# short last one.
SOURCE = [
    "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "12", "-g", "25",
]  # fmt: skip
X265 = ["-c:v", "libx265", "-x265-params", "log-level=error", "-preset", "ultrafast"]
X264 = ["-c:v", "libx264", "-preset", "veryfast"]

# File name (its extension is the container): ffmpeg's options after the
# inputs, and whether our server makes fragmented MP4 of it (else TS).
CASES = {
    "hevc_aac.mp4": (X265 + ["-tag:v", "hvc1", "-bf", "2", "-c:a", "aac"], True),
    "hev1_aac.mp4": (X265 + ["-c:a", "aac"], True),
    "hevc_ac3.mov": (X265 + ["-tag:v", "hvc1", "-c:a", "ac3"], True),
    "av1_opus.mp4": (["-c:v", "libaom-av1", "-cpu-used", "8", "-row-mt", "1", "-c:a", "libopus"], True),
    "vp9_flac.mp4": (["-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "flac", "-strict", "-2"], True),
    "h264_opus.mp4": (X264 + ["-c:a", "libopus"], True),
    "h264_ac3.mp4": (X264 + ["-bf", "2", "-c:a", "ac3"], False),
    "h264_eac3.mp4": (X264 + ["-c:a", "eac3"], False),
    "h264_mp3.mp4": (X264 + ["-c:a", "libmp3lame"], False),
    "h264_mp3_lsf.mp4": (X264 + ["-c:a", "libmp3lame", "-ar", "22050"], False),
    "h264_aac.mov": (X264 + ["-bf", "2", "-c:a", "aac"], False),
    "avc3_aac.mp4": (X264 + ["-bf", "2", "-tag:v", "avc3", "-c:a", "aac"], True),
}
ENCODERS = ("libx264", "libx265", "libaom-av1", "libvpx-vp9", "libopus", "libmp3lame", "ac3", "eac3", "flac")

# Where a player fails on our stream and on ffmpeg's own HLS of the same file
# alike (compared with --reference): the player's fault, not ours.
FMP4_SEEK = (
    "libavformat's HLS demuxer (ffmpeg's, and mpv's through it) cannot seek in fragmented MP4: "
    "it reads the samples at the wrong offsets (\"Invalid NAL unit size\") or none at all"
)
VLC_MOV_TAIL = "VLC shows 298 of the 300 pictures of this .mov (its TS demuxer holds back the last ones)"


def expected_failure(name, player, seeking):
    """Why `player` is known to fail on case `name`, or None."""
    if seeking and CASES[name][1] and player in ("ffmpeg", "mpv"):
        return FMP4_SEEK
    if name == "h264_aac.mov" and player == "vlc" and not seeking:
        return VLC_MOV_TAIL
    return None


class OurServer:
    """vod_test_server on a free port; stops when its standard input closes."""

    def __init__(self, binary):
        self._child = subprocess.Popen([binary, "900"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self._child.stdout.readline()
        if not line.startswith("port "):
            self._stop()
            raise RuntimeError("the server did not print its port: %r" % line)
        self.base = "http://127.0.0.1:%d" % int(line.split()[1])

    def playlist(self, path):
        request = urllib.request.Request(
            self.base + "/media/getMediaInfo", data=json.dumps({"path": path}).encode(), method="POST"
        )
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.load(answer)["data"][0]["uri"]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._stop()

    def _stop(self):
        self._child.stdin.close()
        try:
            self._child.wait(10)
        except subprocess.TimeoutExpired:
            self._child.kill()
            self._child.wait()


class ReferenceServer(Server):
    """ffmpeg's own HLS of each file, cut into its own folder."""

    def __init__(self, root):
        self._root = root
        super().__init__(root)

    def playlist(self, path):
        name = os.path.basename(path).replace(".", "_")
        folder = os.path.join(self._root, name)
        os.makedirs(folder)
        fixtures.ffmpeg(
            "-i", path, "-map", "0", "-c", "copy", "-f", "hls", "-hls_time", "10", "-hls_playlist_type", "vod",
            "-hls_segment_type", "fmp4" if CASES[os.path.basename(path)][1] else "mpegts", "-strict", "-2",
            os.path.join(folder, "index.m3u8"),
        )  # fmt: skip
        return "%s/%s/index.m3u8" % (self.base, name)


def play(url, counts, player, seek):
    argv = [sys.executable, PLAY_HLS, url, "--players", player]
    argv += ["--expect-video-frames", str(counts[0]), "--expect-audio-samples", str(counts[1])]
    if seek:
        argv += ["--seek", str(seek)]
    status = subprocess.run(argv, timeout=600).returncode
    sys.stdout.flush()
    return status


def play_case(server, root, name):
    """Returns the failures of one case (and SKIP when a player is missing)."""
    source = os.path.join(root, name)
    fixtures.ffmpeg(*SOURCE, *CASES[name][0], source)
    url = server.playlist(source)
    whole = fixtures.source_counts(source)
    middle = fixtures.counts_from(source, SEEK_SECONDS)
    print("== %s: %d video frames, %d audio samples (%s)" % (name, whole[0], whole[1], url))
    failures = []
    runs = [(p, 0.0, whole) for p in PLAYERS] + [(p, SEEK_SECONDS, middle) for p in SEEKING_PLAYERS]
    for player, seek, counts in runs:
        status = play(url, counts, player, seek)
        if status == SKIP:
            return SKIP
        label = "%s in %s%s" % (name, player, " from %gs" % seek if seek else "")
        expected = expected_failure(name, player, bool(seek))
        if expected and status != 0:
            print("   expected failure (%s): %s" % (label, expected))
        elif expected:
            failures.append(label + " passes: remove its expected failure")
        elif status != 0:
            failures.append(label)
    return failures


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("server")
    parser.add_argument("cases", nargs="*", default=list(CASES), choices=list(CASES), metavar="case")
    parser.add_argument("--reference", action="store_true")
    args = parser.parse_args(argv)
    missing = fixtures.missing_encoders(ENCODERS)
    if missing:
        print("ffmpeg lacks the encoders " + ", ".join(missing))
        return SKIP
    root = tempfile.mkdtemp(prefix="server_play.")
    failures = []
    try:
        os.chmod(root, 0o755)
        with ReferenceServer(root) if args.reference else OurServer(args.server) as server:
            for name in args.cases:
                result = play_case(server, root, name)
                if result == SKIP:
                    return SKIP
                failures += result
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("failed: " + ", ".join(failures) if failures else "every player decoded every stream")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
