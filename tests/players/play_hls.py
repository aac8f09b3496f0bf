#!/usr/bin/env python3
"""Plays an HLS stream to its end in ffmpeg, GStreamer, VLC and mpv and counts
what each one decoded: video frames, audio samples and decoder errors.

Exit status: 0 when every player decoded the expected counts (within what that
player legitimately differs by, see TOLERANCES) without decoder errors, 1 when
one did not, 77 when a requested player is not installed (nothing is played).

Every player runs with a time limit and is killed with its process group when
it overruns, so the program always stops by itself.
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # keeps the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import players  # noqa: E402

SKIP_MISSING = 77

# How far each player's counts may fall below and above the source's
# (decoding every packet, edit lists ignored), measured on ffmpeg-made HLS of
# 5 s fixtures: H.264+AAC in TS, HEVC+AAC and AV1+Opus in fMP4.
#
# - ffmpeg and mpv: exact; below by at most one AAC frame (1024 samples) when
#   a stream signals its encoder delay with an edit list, which they apply.
# - GStreamer keeps the Opus pre-skip (312 samples) that the others drop.
# - VLC drops one AAC frame (1024 samples) even where nothing signals it, and
#   336 Opus samples beyond the pre-skip. Its TS demuxer does not hand over
#   the last video access unit at the end of the stream: one frame fewer.
AUDIO_FRAME = 1024
TOLERANCES = {  # (below, above)
    "ffmpeg": {"video": (0, 0), "audio": (AUDIO_FRAME, 0)},
    "gstreamer": {"video": (0, 0), "audio": (0, AUDIO_FRAME)},
    "vlc": {"video": (1, 0), "audio": (AUDIO_FRAME, 0)},
    "mpv": {"video": (0, 0), "audio": (AUDIO_FRAME, 0)},
}


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("url")
    parser.add_argument("--expect-video-frames", type=int, required=True)
    parser.add_argument("--expect-audio-samples", type=int, required=True)
    parser.add_argument("--players", default=",".join(players.PLAYERS))
    parser.add_argument(
        "--seek",
        type=float,
        default=0.0,
        help="start at this many seconds; the expected counts are then the "
        "least accepted (playback resumes at the key frame before it); "
        "GStreamer is skipped (gst-launch-1.0 cannot seek)",
    )
    parser.add_argument(
        "--timeout", type=float, default=120.0, help="seconds allowed to each player"
    )
    args = parser.parse_args(argv)
    args.players = [p for p in args.players.split(",") if p]
    unknown = [p for p in args.players if p not in players.PLAYERS]
    if unknown:
        parser.error("unknown players: " + ", ".join(unknown))
    return args


def verdict(name, result, args):
    """Returns the list of reasons why this player's result is refused."""
    if result.skipped:
        return []
    problems = []
    if result.failure:
        problems.append(result.failure)
    if result.errors:
        problems.append("%d errors logged" % len(result.errors))
    slack = TOLERANCES[name]
    for kind, got, want in (
        ("video frames", result.video_frames, args.expect_video_frames),
        ("audio samples", result.audio_samples, args.expect_audio_samples),
    ):
        below, above = slack["video" if kind.startswith("video") else "audio"]
        too_many = args.seek <= 0 and got > want + above
        if got < want - below or too_many:
            problems.append("%s %d, expected %d (-%d/+%d)" % (kind, got, want, below, above))
    return problems


def main(argv):
    args = parse_args(argv)
    missing = [p for p in args.players if not players.available(p)]
    if missing:
        print("players not installed: " + ", ".join(missing))
        return SKIP_MISSING
    failed = False
    workdir = tempfile.mkdtemp(prefix="play_hls.")
    try:
        os.chmod(workdir, 0o755)  # VLC runs as another user when we are root
        for name in args.players:
            result = players.play(name, args.url, args.seek, args.timeout, workdir)
            problems = verdict(name, result, args)
            failed = failed or bool(problems)
            print(
                "%-9s video_frames=%d audio_samples=%d errors=%d %s"
                % (
                    name,
                    result.video_frames,
                    result.audio_samples,
                    len(result.errors),
                    result.skipped or ("FAIL: " + "; ".join(problems) if problems else "ok"),
                )
            )
            for line in result.errors[:10]:
                print("    " + line)
            sys.stdout.flush()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
