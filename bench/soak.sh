#!/usr/bin/env bash
# Soak run: the real server (qelmediaserver, ports 8064/8065) with N clients
# of bench/soak.cpp for M seconds over the test fixtures (five files: plain,
# fragmented, audio only, video only, two audio tracks), pausing now and then
# for longer than the server's idle limits. Prints a line every 10 s (requests,
# errors, reconnects, p50/p99 latency, server RSS and descriptors) and the
# totals; fails when there was an error.
#
#   bench/soak.sh <build-dir> [clients=50] [seconds=300] [long-pause-seconds=70]
#
# The fixed ports clash with anything else on them: run it in a network
# namespace of its own, e.g.
#   unshare -n sh -c 'ip link set lo up && bench/soak.sh build/release'
set -euo pipefail
build=$(cd "${1:?usage: soak.sh <build-dir> [clients] [seconds] [long-pause]}" && pwd)
clients=${2:-50}
seconds=${3:-300}
pause=${4:-70}
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../tests/fixtures"
work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/media"
for name in h264_aac fragmented audio_only video_only two_aac_langs; do
    cp "$fixtures/$name.mp4" "$work/media/"
done

"$build/app/qelmediaserver" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
    grep -q "is running" "$work/server.out" 2>/dev/null && break
    sleep 0.1
done
grep -q "is running" "$work/server.out" || { echo "server did not start"; cat "$work/server.err"; exit 1; }

status=0
"$build/bench/qel_soak" --port 8064 --pid "$server_pid" --clients "$clients" \
    --seconds "$seconds" --long-pause "$pause" "$work"/media/*.mp4 || status=$?
echo "server output lines: $(wc -l <"$work/server.out"), standard error lines: $(wc -l <"$work/server.err")"
exit $status
