#!/usr/bin/env bash
# Prepares the media of the VOD benchmarks in <build-dir>/bench-media (not
# committed): the 2-minute 720p 5 Mbit/s file of make-bench-media.sh and, for
# the concurrency run, eight copies of it. Copies, not hard links: sessions of
# one file (whatever its path) share its open file and index, so eight links
# would be eight clients on one file, not on eight files. Prints the path of
# the file.
#
#   bench/make-vod-bench-media.sh <build-dir>
set -euo pipefail
build=${1:?usage: make-vod-bench-media.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
"$here/make-bench-media.sh" "$build" > /dev/null
media="$build/bench-media/bench_720p.mp4"
for i in 1 2 3 4 5 6 7 8; do
    copy="$build/bench-media/client$i.mp4"
    # Kept when it is already a copy of its own (another file of the same size).
    if [ ! -f "$copy" ] || [ "$copy" -ef "$media" ] ||
        [ "$(stat -c %s "$copy")" != "$(stat -c %s "$media")" ]; then
        rm -f "$copy"
        cp "$media" "$copy"
    fi
done
echo "$media"
