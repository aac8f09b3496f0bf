#!/usr/bin/env bash
# Makes the media file for bench/demux_bench: 2 minutes of 1280x720 H.264 High
# (B-frames, 2 s GOP, 25 fps, about 5 Mbit/s) with AAC-LC stereo at 128 kbit/s.
# It is generated, not committed.
#
# Usage: bench/make-bench-media.sh [build-dir]   -> <build-dir>/bench-media/bench_720p.mp4
set -euo pipefail
build="${1:-build}"
out="$build/bench-media"
mkdir -p "$out"
file="$out/bench_720p.mp4"
if [[ -s "$file" ]]; then
    echo "$file exists"
    exit 0
fi
ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1280x720:rate=25:duration=120 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=120 \
    -f lavfi -i sine=frequency=660:sample_rate=44100:duration=120 \
    -filter_complex "[1:a][2:a]join=inputs=2:channel_layout=stereo[a]" -map 0:v -map "[a]" \
    -c:v libx264 -profile:v high -pix_fmt yuv420p -preset veryfast -bf 2 -g 50 -keyint_min 50 \
    -sc_threshold 0 -b:v 5M -maxrate 5M -bufsize 10M -threads 2 \
    -c:a aac -b:a 128k -ar 44100 -ac 2 \
    -map_metadata -1 -movflags +faststart "$file"
ls -l "$file"
