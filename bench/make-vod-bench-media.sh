#!/usr/bin/env bash
# Prepares the media of the VOD benchmarks in <build-dir>/bench-media (not
# committed): the 2-minute 720p 5 Mbit/s file of make-bench-media.sh and, for
# the concurrency run, eight more names for it (hard links: eight paths, so
# eight sessions). Prints the path of the file.
#
#   bench/make-vod-bench-media.sh <build-dir>
set -euo pipefail
build=${1:?usage: make-vod-bench-media.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
"$here/make-bench-media.sh" "$build" > /dev/null
media="$build/bench-media/bench_720p.mp4"
for i in 1 2 3 4 5 6 7 8; do
    ln -f "$media" "$build/bench-media/client$i.mp4"
done
echo "$media"
