#!/usr/bin/env python3
"""Proves play_hls.py on a reference: ffmpeg's own HLS (TS for H.264+AAC,
fMP4 for HEVC+AAC and AV1+Opus) of 5 s fixtures made here, served on
127.0.0.1 by a small HTTP server on a free port. Every player must decode the
source's counts; with a segment missing, every player must be refused.

Exit status: 0 passed, 1 failed, 77 when a player or an encoder is missing.
"""

import functools
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True  # keeps the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fixtures  # noqa: E402
from fixtures import ffmpeg, source_counts  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PLAY_HLS = os.path.join(HERE, "play_hls.py")
SKIP = 77

FIXTURES = [  # name, video encoder options, audio encoder options, segment type
    ("h264_aac", ["-c:v", "libx264", "-preset", "veryfast"], ["-c:a", "aac", "-b:a", "64k"], "mpegts"),
    ("hevc_aac", ["-c:v", "libx265", "-preset", "veryfast", "-tag:v", "hvc1", "-x265-params", "log-level=error"],
     ["-c:a", "aac", "-b:a", "64k"], "fmp4"),
    ("av1_opus", ["-c:v", "libaom-av1", "-cpu-used", "8", "-row-mt", "1"], ["-c:a", "libopus", "-b:a", "64k"], "fmp4"),
]  # fmt: skip


def make_fixture(directory, name, video, audio):
    path = os.path.join(directory, name + ".mp4")
    ffmpeg(
        "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=5",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=5",
        *video, "-g", "50", "-pix_fmt", "yuv420p", *audio, "-shortest", path,
    )  # fmt: skip
    return path


def make_hls(source, directory, segment_type):
    os.makedirs(directory)
    ffmpeg(
        "-i", source, "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
        "-hls_segment_type", segment_type, os.path.join(directory, "index.m3u8"),
    )  # fmt: skip


class Server:
    """Serves a directory on 127.0.0.1 at a port the system picks."""

    def __init__(self, root):
        handler = functools.partial(QuietHandler, directory=root)
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.base = "http://127.0.0.1:%d" % self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def play(url, frames, samples, *options):
    status = subprocess.run(
        [sys.executable, PLAY_HLS, url, "--expect-video-frames", str(frames), "--expect-audio-samples", str(samples)]
        + list(options),
        timeout=900,
    ).returncode  # fmt: skip
    sys.stdout.flush()
    return status


def main():
    missing = fixtures.missing_encoders(("libx264", "libx265", "libaom-av1", "libopus"))
    if missing:
        print("ffmpeg lacks the encoders " + ", ".join(missing))
        return SKIP
    root = tempfile.mkdtemp(prefix="players_test.")
    failures = []
    try:
        with Server(root) as server:
            for name, video, audio, segment_type in FIXTURES:
                source = make_fixture(root, name, video, audio)
                make_hls(source, os.path.join(root, name), segment_type)
                frames, samples = source_counts(source)
                print("== %s (%s): %d video frames, %d audio samples" % (name, segment_type, frames, samples))
                status = play("%s/%s/index.m3u8" % (server.base, name), frames, samples)
                if status == SKIP:
                    return SKIP
                if status != 0:
                    failures.append(name)

            # A stream whose middle segment answers 404 must be refused.
            name, _, _, segment_type = FIXTURES[0]
            broken = os.path.join(root, "broken")
            shutil.copytree(os.path.join(root, name), broken)
            os.remove(os.path.join(broken, "index1.ts"))
            frames, samples = source_counts(os.path.join(root, name + ".mp4"))
            print("== broken (segment 1 missing): every player must fail")
            for player in ("ffmpeg", "gstreamer", "vlc", "mpv"):
                if play(server.base + "/broken/index.m3u8", frames, samples, "--players", player) != 1:
                    failures.append("broken stream accepted by " + player)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("failed: " + ", ".join(failures) if failures else "all players decoded every stream")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
