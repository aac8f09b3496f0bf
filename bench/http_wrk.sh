#!/usr/bin/env bash
# Throughput and latency of GET /system/getSystemInfo over loopback with
# keep-alive, measured with wrk against a MediaServer on a free port, plus the
# time an idle server takes to answer one request on a fresh connection.
#
# Usage: bench/http_wrk.sh [build-dir]   (default: build/test)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/test}
duration=${QEL_WRK_DURATION:-10s}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target qel_http_bench_server >/dev/null

output=$(mktemp)
"$build/tests/app/qel_http_bench_server" >"$output" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$output"' EXIT

port=
for _ in $(seq 100); do
    port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$output")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/system/getSystemInfo"

echo "== wrk -t1 -c1 -d$duration --latency $url"
wrk -t1 -c1 -d"$duration" --latency "$url"
echo
echo "== wrk -t2 -c4 -d$duration --latency $url"
wrk -t2 -c4 -d"$duration" --latency "$url"
echo
echo "== context switches of all server threads during 2 s without requests (0: nothing polls)"
switches() { cat /proc/"$server"/task/*/status | awk '/voluntary_ctxt_switches/ {s += $2} END {print s}'; }
before=$(switches); sleep 2; after=$(switches)
echo $((after - before))
echo
echo "== idle server, fresh connection, after 2 s without requests"
echo "   connect, first byte, total, first byte - connect (the server's share), in ms"
for _ in 1 2 3 4 5 6 7 8; do
    sleep 2
    curl -s -o /dev/null -w '%{time_connect} %{time_starttransfer} %{time_total}\n' "$url" |
        awk '{printf "   %.3f %.3f %.3f %.3f\n", $1 * 1000, $2 * 1000, $3 * 1000, ($2 - $1) * 1000}'
done
