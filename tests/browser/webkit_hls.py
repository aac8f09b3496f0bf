#!/usr/bin/python3
"""Plays HEVC+AAC in fragmented MP4 from a real server with WebKitGTK's own
HLS (its GStreamer media player, hlsdemux underneath; no Media Source
Extensions, no hls.js), in a window of an X server such as Xvfb: a page whose <video> takes the playlist as its src,
to the end, then again from the middle to the end.

  xvfb-run -a /usr/bin/python3 webkit_hls.py <server-binary>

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

# 8 s at 25 fps, a key frame each second.
FIXTURE = [
    "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "8", "-g", "25",
    "-c:v", "libx265", "-x265-params", "log-level=error", "-preset", "ultrafast", "-tag:v", "hvc1",
    "-c:a", "aac",
]  # fmt: skip

# Sets the document's title to the JSON of what happened: the playlist's
# address, canPlayType's answer, the media error, ended and the final times.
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
  const state = { ended: false, seekedTo: null };
  const video = document.getElementById('video');
  try {
    const info = await fetch('/media/getMediaInfo', { method: 'POST', body: JSON.stringify({ path: %s }) });
    state.uri = (await info.json()).data[0].uri;
    state.canPlay = video.canPlayType('application/vnd.apple.mpegurl');
    const seekToMiddle = %s;
    video.addEventListener('error', () => {
      state.error = video.error ? video.error.code + ' ' + video.error.message : 'error';
      report(state);
    });
    video.addEventListener('playing', () => {
      if (seekToMiddle && state.seekedTo === null && video.duration > 0) {
        state.seekedTo = video.duration / 2;
        video.currentTime = state.seekedTo;
      }
    });
    video.addEventListener('seeked', () => { state.seekedAt = video.currentTime; });
    video.addEventListener('ended', () => {
      state.ended = true;
      state.currentTime = video.currentTime;
      state.duration = video.duration;
      state.videoWidth = video.videoWidth;
      state.pictureLevel = pictureLevel(video);
      report(state);
    });
    video.playbackRate = 2;
    video.src = state.uri;
    await video.play();
  } catch (e) {
    state.error = String(e);
    report(state);
  }
})();
</script></body></html>"""


def make_fixture(folder):
    path = os.path.join(folder, "hevc_aac.mp4")
    subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", *FIXTURE, "-y", path], check=True, timeout=120
    )
    return path


def play(origin, media, seek_to_middle):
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
    page = PAGE % (json.dumps(media), "true" if seek_to_middle else "false")
    view.load_html(page, origin + "/player.html")
    loop.run()
    if result:
        GLib.source_remove(timer)
    window.destroy()
    return result or None


def problems_of(report, seek_to_middle):
    if report is None:
        return ["no report within %d s" % PLAYBACK_LIMIT_S]
    problems = []
    if report.get("error"):
        problems.append("media error: %s" % report["error"])
    if not report.get("ended"):
        problems.append("did not reach its end")
    elif abs(report["currentTime"] - report["duration"]) > 0.5:
        problems.append("ended at %s of %s" % (report["currentTime"], report["duration"]))
    if report.get("ended") and not (report.get("videoWidth") == 160 and report.get("pictureLevel", 0) > 16):
        problems.append("no picture decoded")
    if seek_to_middle and report.get("ended"):
        if report.get("seekedAt") is None:
            problems.append("the seek did not complete")
        elif abs(report["seekedAt"] - report["seekedTo"]) > 1.5:
            problems.append("seeked to %s instead of %s" % (report["seekedAt"], report["seekedTo"]))
    return problems


def main(argv):
    if len(argv) != 1:
        print("usage: webkit_hls.py <server-binary>")
        return 2
    folder = tempfile.mkdtemp(prefix="qel-webkit-")
    server = subprocess.Popen([argv[0], "300"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        media = make_fixture(folder)
        line = server.stdout.readline()
        if not line.startswith("port "):
            print("FAIL: the server did not print its port")
            return 1
        origin = "http://127.0.0.1:%d" % int(line.split()[1])
        failed = False
        for seek_to_middle in (False, True):
            report = play(origin, media, seek_to_middle)
            problems = problems_of(report, seek_to_middle)
            how = "from the middle" if seek_to_middle else "whole"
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
