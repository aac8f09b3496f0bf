#!/usr/bin/env bash
# Time to first byte and total time of segments served one at a time, in
# order: on the first pass over a new session (windows 1-11, each asked for the
# first time, as a player does) and on four passes after it. Prints the
# medians in milliseconds. For comparing two builds of the server in turn.
#
#   bench/first-byte.sh <vod_test_server> <media.mp4>
#
# Run it in a network namespace of its own:
# unshare -n sh -c 'ip link set lo up && bench/first-byte.sh ...'
set -euo pipefail
server_bin=${1:?usage: first-byte.sh <vod_test_server> <media.mp4>}
media=$(realpath "${2:?usage: first-byte.sh <vod_test_server> <media.mp4>}")
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

. "$(dirname "$0")/vod-server.sh"
start_vod_server "$server_bin" 3600

base=$(curl -s -X POST --data "{\"path\":\"$media\"}" "http://127.0.0.1:$port/media/getMediaInfo" |
    sed -n 's|.*http://[^/]*\(/media/vod/[0-9a-f]*/\)playlist.m3u8.*|\1|p')
fetch() {
    curl -s -o /dev/null -w '%{time_starttransfer} %{time_total}\n' "http://127.0.0.1:$port$base$1.ts"
}
for n in $(seq 0 11); do
    fetch "$n"
done | tail -n 11 > "$work/first"
for _ in 1 2 3 4; do
    for n in $(seq 0 11); do
        fetch "$n"
    done
done > "$work/times"
median() { sort -n | awk '{ v[NR] = $1 * 1000 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
for pass in first times; do
    echo "$([ "$pass" = first ] && echo "first pass:  " || echo "later passes:")" \
         "first byte median $(awk '{ print $1 }' "$work/$pass" | median) ms," \
         "total median $(awk '{ print $2 }' "$work/$pass" | median) ms"
done
