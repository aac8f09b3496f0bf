#!/usr/bin/env bash
# The Windows console program under Wine beside the Linux program, in the
# same run, on the same machine, each alone on its fixed ports in a network
# namespace of its own: the time of one getSystemInfo request and of one
# segment (the first 10-s window of the 2-minute 720p file of
# make-bench-media.sh), medians of RUNS requests, after one warm-up request;
# then CLIENTS requests for that segment at once: the slowest one's time and
# how many did not complete within 60 s. For orientation only: Wine is not
# Windows.
#
#   bench/windows-wine-bench.sh <linux build dir> <qelmediaserver-console.exe>
set -euo pipefail
build=$(cd "${1:?usage: windows-wine-bench.sh <linux build dir> <console exe>}" && pwd)
console_exe=$(cd "$(dirname "${2:?}")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "$0")" && pwd)
"$here/make-bench-media.sh" "$build" > /dev/null
media="$build/bench-media/bench_720p.mp4"
runs=${RUNS:-20}
clients=${CLIENTS:-10}

if [ -z "${QEL_IN_NETNS:-}" ]; then
    QEL_IN_NETNS=1 exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
source "$here/../tests/windows/wine-lib.sh"
work=$(mktemp -d)
server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
    stop_wine
}
trap 'stop_server; rm -rf "$work"' EXIT

median_ms() {  # <url>: median wall time of $runs requests in ms, and how many failed
    local url=$1 times=$work/times
    local args=(-s -o /dev/null -w '%{time_total}\n' --max-time 60 "$url")
    curl "${args[@]}" > /dev/null || true
    for _ in $(seq 1 "$runs"); do curl "${args[@]}" || echo failed; done > "$times"
    local failed
    failed=$(grep -c failed "$times" || true)
    grep -v failed "$times" | sort -n | awk '{t[NR] = $1} END {printf "%.2f ms", t[int((NR + 1) / 2)] * 1000}'
    if [ "$failed" -gt 0 ]; then
        printf ' (%d of %d requests failed or passed 60 s)' "$failed" "$runs"
    fi
}

measure() {  # <label> <path in the server's form>
    for _ in $(seq 1 240); do
        curl -sf --max-time 5 -o /dev/null http://127.0.0.1:8064/system/getSystemInfo && break
        sleep 0.5
    done
    local info uri segment
    info=$(median_ms http://127.0.0.1:8064/system/getSystemInfo)
    uri=$(curl -s --max-time 60 -d "{\"path\":$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$2")}" \
        http://127.0.0.1:8064/media/getMediaInfo | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"][0]["uri"])')
    segment=$(median_ms "${uri%playlist.m3u8}0.ts")
    printf '| %s | %s | %s | %s |\n' "$1" "$info" "$segment" "$(at_once "${uri%playlist.m3u8}0.ts")"
}

at_once() {  # <url>: $clients requests at once; the slowest time and the failures
    # curl fails on a body cut short of its Content-Length and after 60 s.
    local url=$1 times=$work/at-once
    for _ in $(seq 1 "$clients"); do
        curl -s -o /dev/null -w '%{time_total}\n' --max-time 60 "$url" || echo failed &
    done > "$times"
    wait
    local failed
    failed=$(grep -c failed "$times" || true)
    grep -v failed "$times" | sort -n | tail -1 | awk '{printf "slowest %.2f s", $1}'
    printf ', %d of %d failed or passed 60 s' "$failed" "$clients"
}

echo "| Program | getSystemInfo (median) | segment 0.ts, 720p, 10 s (median) | $clients clients at once |"
echo "|---|---|---|---|"
"$build/app/qelmediaserver" > "$work/linux.log" 2>&1 &
server_pid=$!
measure "Linux build (native)" "$media"
stop_server

use_private_prefix "$work"
wine "$console_exe" > "$work/wine.log" 2>&1 &
server_pid=$!
measure "Windows build under Wine 8.0" "$(windows_path "$media")"
stop_server
echo "runs: $runs, clients: $clients, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
