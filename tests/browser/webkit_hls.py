#!/usr/bin/python3
"""Plays files from a real server with WebKitGTK's own HLS (its GStreamer
media player, hlsdemux underneath; no Media Source Extensions, no hls.js),
in a window of an X server such as Xvfb: a page whose <video> takes the
playlist as its src. HEVC+AAC in fragmented MP4 to the end, then again from
the middle to the end; H.264+AAC in TS from a seek far into a long film to a
point three segments later.

  xvfb-run -a /usr/bin/python3 webkit_hls.py <server-binary> [fixture name ...]

The server binary prints "port <n>" once it listens and stops when its
standard input closes. Runs with Debian's python3-gi and gir1.2-webkit2-4.1
(hence /usr/bin/python3). Exit status: 0 played through, 1 failed, 77 when
WebKitGTK or ffmpeg's encoders are missing; every step has a time limit.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
PLAYBACK_LIMIT_S = 90

# WebKitGTK leaves HLS to GStreamer's hlsdemux only when this is set (its
# web process inherits our environment); without it canPlayType answers ""
# for the playlist's MIME type and the video never loads.
os.environ["WEBKIT_GST_ENABLE_HLS_SUPPORT"] = "1"

try:
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2
except (ImportError, ValueError) as error:
    print("WebKitGTK is not installed: %s" % error)
    sys.exit(SKIP)

# The files played, each made at test time: how, and how it is played (from
# the start to the end, then from `seek_to` (seconds, or "middle") to
# `stop_at` (seconds, or the end)).
FIXTURES = [
    {
        # HEVC+AAC, served as fragmented MP4: 8 s at 25 fps, a key frame each second.
        "name": "hevc_aac.mp4",
        "ffmpeg": [
            "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "8", "-g", "25",
            "-c:v", "libx265", "-x265-params", "log-level=error", "-preset", "ultrafast",
            "-tag:v", "hvc1", "-c:a", "aac",
        ],
        "runs": [(None, None), ("middle", None)],
    },
    {
        # H.264+AAC, served as TS: a 10-minute film with B-frames and a key
        # frame every 2 s, so that windows start between key frames. After a
        # seek to 300 s, playback stalled at the end of the first segment.
        "name": "h264_aac_10min.mp4",
        "ffmpeg": [
            "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "600",
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-crf", "35",
            "-g", "50", "-bf", "2", "-c:a", "aac",
        ],
        "runs": [(300, 335)],
    },
]  # fmt: skip

# Sets the document's title to the JSON of what happened: the playlist's
# address, canPlayType's answer, the media error, how playback finished
# (ended, reached stopAt, or stalled) and the final times.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body><video id="video" muted playsinline width="320"></video>
<script>
const report = (state) => { document.title = JSON.stringify(state); };
// The mean of the red, green and blue values of the picture on show (0 for
// black): WebKitGTK's getVideoPlaybackQuality counts no frames without its
// GL sink, so the picture itself tells that video was decoded.
const pictureLevel = (video) => {
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext('2d');
  context.drawImage(video, 0, 0);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
  let sum = 0;
  for (let i = 0; i < pixels.length; i += 4) sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
  return pixels.length ? sum / (pixels.length / 4 * 3) : 0;
};
(async () => {
  const state = { ended: false, seekedTo: null, finished: null };
  const video = document.getElementById('video');
  try {
    const info = await fetch('/media/getMediaInfo', { method: 'POST', body: JSON.stringify({ path: %s }) });
    state.uri = (await info.json()).data[0].uri;
    state.canPlay = video.canPlayType('application/vnd.apple.mpegurl');
    // Where to seek once playing (seconds, "middle" or null), and where to
    // stop (seconds, or null for the end).
    const { seekTo, stopAt } = %s;
    const finish = (how) => {
      if (state.finished) return;
      state.finished = how;
      state.currentTime = video.currentTime;
      state.duration = video.duration;
      state.videoWidth = video.videoWidth;
      state.pictureLevel = pictureLevel(video);
      report(state);
    };
    video.addEventListener('error', () => {
      state.error = video.error ? video.error.code + ' ' + video.error.message : 'error';
      report(state);
    });
    video.addEventListener('playing', () => {
      if (seekTo !== null && state.seekedTo === null && video.duration > 0) {
        state.seekedTo = seekTo === 'middle' ? video.duration / 2 : seekTo;
        video.currentTime = state.seekedTo;
      }
    });
    video.addEventListener('seeked', () => { state.seekedAt = video.currentTime; });
    video.addEventListener('timeupdate', () => {
      if (stopAt !== null && (seekTo === null || state.seekedAt !== undefined) &&
          video.currentTime >= stopAt) finish('stopAt');
    });
    video.addEventListener('ended', () => {
      state.ended = true;
      finish('ended');
    });
    // A playback that stands still for 10 s has stalled: say where.
    let last = -1, still = 0;
    setInterval(() => {
      if (video.paused || video.seeking) return;
      still = video.currentTime === last ? still + 1 : 0;
      last = video.currentTime;
      if (still >= 10) finish('stalled');
    }, 1000);
    video.playbackRate = 2;
    video.src = state.uri;
    await video.play();
  } catch (e) {
    state.error = String(e);
    report(state);
  }
})();
</script></body></html>"""


def make_fixture(folder, fixture):
    path = os.path.join(folder, fixture["name"])
    subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", *fixture["ffmpeg"], "-y", path], check=True, timeout=240
    )
    return path


def play(origin, media, seek_to, stop_at):
    """Loads the page at the server's origin; returns its report (a dict) or
    None when it did not report in time."""
    settings = WebKit2.Settings(enable_media=True, media_playback_requires_user_gesture=False)
    view = WebKit2.WebView(settings=settings)
    # A mapped window: in a Gtk.OffscreenWindow the video element never starts
    # loading.
    window = Gtk.Window()
    window.set_default_size(400, 300)
    window.add(view)
    window.show_all()
    loop = GLib.MainLoop()
    result = {}

    def on_title(*_):
        title = view.get_title() or ""
        if title.startswith("{"):
            result.update(json.loads(title))
            loop.quit()

    def on_timeout():
        loop.quit()
        return False

    view.connect("notify::title", on_title)
    timer = GLib.timeout_add_seconds(PLAYBACK_LIMIT_S, on_timeout)
    page = PAGE % (json.dumps(media), json.dumps({"seekTo": seek_to, "stopAt": stop_at}))
    view.load_html(page, origin + "/player.html")
    loop.run()
    if result:
        GLib.source_remove(timer)
    window.destroy()
    return result or None


def problems_of(report, seek_to, stop_at):
    if report is None:
        return ["no report within %d s" % PLAYBACK_LIMIT_S]
    problems = []
    if report.get("error"):
        problems.append("media error: %s" % report["error"])
    finished = report.get("finished")
    if finished == "stalled":
        problems.append("stalled at %s" % report["currentTime"])
    elif finished == "ended" and abs(report["currentTime"] - report["duration"]) > 0.5:
        problems.append("ended at %s of %s" % (report["currentTime"], report["duration"]))
    elif finished != ("ended" if stop_at is None else "stopAt"):
        problems.append("did not reach %s" % ("its end" if stop_at is None else stop_at))
    if finished and not (report.get("videoWidth") == 160 and report.get("pictureLevel", 0) > 16):
        problems.append("no picture decoded")
    if seek_to is not None and finished:
        if report.get("seekedAt") is None:
            problems.append("the seek did not complete")
        elif abs(report["seekedAt"] - report["seekedTo"]) > 1.5:
            problems.append("seeked to %s instead of %s" % (report["seekedAt"], report["seekedTo"]))
    return problems


def main(argv):
    if len(argv) < 1:
        print("usage: webkit_hls.py <server-binary> [fixture name ...]")
        return 2
    wanted = [f for f in FIXTURES if len(argv) == 1 or f["name"] in argv[1:]]
    folder = tempfile.mkdtemp(prefix="qel-webkit-")
    server = subprocess.Popen([argv[0], "300"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if not line.startswith("port "):
            print("FAIL: the server did not print its port")
            return 1
        origin = "http://127.0.0.1:%d" % int(line.split()[1])
        failed = False
        for fixture in wanted:
            media = make_fixture(folder, fixture)
            for seek_to, stop_at in fixture["runs"]:
                report = play(origin, media, seek_to, stop_at)
                problems = problems_of(report, seek_to, stop_at)
                how = "%s from %s to %s" % (fixture["name"], seek_to or "the start", stop_at or "the end")
                print("%s: %s %s" % (how, "FAIL: " + "; ".join(problems) if problems else "ok", json.dumps(report)))
                failed = failed or bool(problems)
        return 1 if failed else 0
    finally:
        server.stdin.close()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
