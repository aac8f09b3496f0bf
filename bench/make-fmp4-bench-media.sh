#!/usr/bin/env bash
# Makes the media of bench/fmp4-bench.sh in <build-dir>/bench-media (not
# committed), each served as fragmented MP4:
#   bench_720p_hevc.mp4  the 2-minute 720p file of make-bench-media.sh with its
#                        video re-encoded as HEVC at the same 5 Mbit/s, AAC kept
#   bench_720p_opus.mp4  the same file's H.264 as it is, its audio as Opus
#   hevc_4k_100M.mp4     35 s of 3840x2160 HEVC at about 100 Mbit/s: a noisy
#                        picture that x265's fastest preset cannot squeeze
# Files already there are kept. Encodes with ENCODE_THREADS (default 4).
#
#   bench/make-fmp4-bench-media.sh <build-dir>
set -euo pipefail
build=${1:?usage: make-fmp4-bench-media.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
out="$build/bench-media"
threads=${ENCODE_THREADS:-4}
"$here/make-bench-media.sh" "$build" > /dev/null
source="$out/bench_720p.mp4"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

if [ ! -s "$out/bench_720p_hevc.mp4" ]; then
    ff -i "$source" -map 0:v -map 0:a -c:v libx265 -preset superfast -tag:v hvc1 \
        -x265-params "pools=$threads:bframes=2:keyint=50:min-keyint=50:scenecut=0:log-level=error" \
        -b:v 5M -maxrate 5M -bufsize 10M -c:a copy -movflags +faststart -f mp4 \
        "$out/bench_720p_hevc.mp4.$$.part"
    mv "$out/bench_720p_hevc.mp4.$$.part" "$out/bench_720p_hevc.mp4"
fi
if [ ! -s "$out/bench_720p_opus.mp4" ]; then
    ff -i "$source" -map 0:v -map 0:a -c:v copy -c:a libopus -b:a 128k -ar 48000 \
        -movflags +faststart -f mp4 "$out/bench_720p_opus.mp4.$$.part"
    mv "$out/bench_720p_opus.mp4.$$.part" "$out/bench_720p_opus.mp4"
fi
if [ ! -s "$out/hevc_4k_100M.mp4" ]; then
    ff -f lavfi -i "testsrc2=size=3840x2160:rate=25:duration=35,noise=alls=24:allf=t+u" \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=35 \
        -c:v libx265 -preset ultrafast -tag:v hvc1 -pix_fmt yuv420p \
        -x265-params "pools=$threads:keyint=50:min-keyint=50:scenecut=0:log-level=error" \
        -b:v 100M -maxrate 110M -bufsize 200M -c:a aac -b:a 128k -movflags +faststart \
        -f mp4 "$out/hevc_4k_100M.mp4.$$.part"
    mv "$out/hevc_4k_100M.mp4.$$.part" "$out/hevc_4k_100M.mp4"
fi
ls -l "$out"/bench_720p_hevc.mp4 "$out"/bench_720p_opus.mp4 "$out"/hevc_4k_100M.mp4 >&2
