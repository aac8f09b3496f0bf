#!/usr/bin/env bash
# Segment serving over HTTP against a whole server (four HTTP workers, as the
# real one) on a free port, beside the
# same window cut by an ffmpeg process, in one run; then eight concurrent
# clients; then the heap of a server streaming the long file.
#
#   bench/vod-http-bench.sh <build-dir>
#
# Needs: <build-dir>/tests/vod/vod_test_server, curl, ffmpeg, heaptrack (for
# the memory part), and the media of make-vod-bench-media.sh (made if absent).
set -euo pipefail
build=$(cd "${1:?usage: vod-http-bench.sh <build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/vod-server.sh"
server_bin="$build/tests/vod/vod_test_server"
media_dir="$build/bench-media"
media=$("$here/make-vod-bench-media.sh" "$build")
runs=${RUNS:-20}
work=$(mktemp -d)
server_pid=""

cleanup() {
    if [ -n "$server_pid" ]; then
        exec 3>&- || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# start_server [wrapper...]: runs the server (optionally under a wrapper such
# as heaptrack) with its input on fd 3; closing fd 3 stops it.
start_server() {
    start_vod_server "$server_bin" 600 "$@"
}

stop_server() {
    exec 3>&-
    wait "$server_pid" || true
    server_pid=""
    rm -f "$work/in"
}

# playlist_base <file>: /media/vod/<key>/ for the file.
playlist_base() {
    curl -s -X POST --data "{\"path\":\"$1\"}" "http://127.0.0.1:$port/media/getMediaInfo" |
        sed -n 's|.*http://[^/]*\(/media/vod/[0-9a-f]*/\)playlist.m3u8.*|\1|p'
}

# stats <file of seconds>: median, p99 and mean in milliseconds.
stats() {
    sort -n "$1" | awk '{ v[NR] = $1 * 1000; s += $1 * 1000 }
        END { p99 = int(NR * 0.99 + 0.999); if (p99 > NR) p99 = NR; if (p99 < 1) p99 = 1;
              printf "median %.2f ms, p99 %.2f ms, mean %.2f ms (n=%d)", v[int((NR + 1) / 2)], v[p99], s / NR, NR }'
}

echo "media: $media ($(stat -c %s "$media") bytes)"
start_server
base=$(playlist_base "$media")
url="http://127.0.0.1:$port$base"

echo
echo "## One segment over HTTP (curl, $runs runs each)"
: > "$work/seq_ttfb"; : > "$work/seq_total"
for _ in $(seq $((runs / 12 + 1))); do
    for n in $(seq 0 11); do
        curl -s -o /dev/null -w '%{time_starttransfer} %{time_total}\n' "$url$n.ts" >> "$work/seq"
    done
done
awk '{print $1}' "$work/seq" > "$work/seq_ttfb"; awk '{print $2}' "$work/seq" > "$work/seq_total"
echo "in order (0..11 repeated): first byte $(stats "$work/seq_ttfb"); full $(stats "$work/seq_total")"
: > "$work/seek"
for i in $(seq "$runs"); do
    n=$(( i % 2 == 0 ? 3 : 7 ))  # alternate: every request repositions
    curl -s -o /dev/null -w '%{time_starttransfer} %{time_total}\n' "$url$n.ts" >> "$work/seek"
done
awk '{print $1}' "$work/seek" > "$work/seek_ttfb"; awk '{print $2}' "$work/seek" > "$work/seek_total"
echo "after a seek (3 and 7 alternating): first byte $(stats "$work/seek_ttfb"); full $(stats "$work/seek_total")"
size3=$(curl -s "${url}3.ts" | wc -c)
echo "segment 3: $size3 bytes"

: > "$work/ffmpeg"
for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    ffmpeg -nostdin -v error -ss 30 -i "$media" -t 10 -c copy -f mpegts - > "$work/ff.ts"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l >> "$work/ffmpeg"
done
echo "ffmpeg -ss 30 -i file -t 10 -c copy -f mpegts (process per segment): $(stats "$work/ffmpeg"); output $(stat -c %s "$work/ff.ts") bytes"
seek_med=$(sort -n "$work/seek_total" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
ff_med=$(sort -n "$work/ffmpeg" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
echo "ratio ffmpeg / server (medians, after-seek full transfer): $(echo "$ff_med / $seek_med" | bc -l | cut -c1-5)x"

echo
echo "## Eight concurrent clients, each every segment of a different file"
for c in 1 2 3 4 5 6 7 8; do
    cbase[$c]=$(playlist_base "$media_dir/client$c.mp4")
done
start=$(date +%s.%N)
for c in 1 2 3 4 5 6 7 8; do
    # One curl per client, one kept-alive connection, as a player fetches.
    args=()
    for n in $(seq 0 11); do
        args+=(-o /dev/null "http://127.0.0.1:$port${cbase[$c]}$n.ts")
    done
    curl -s -w '%{http_code} %{time_total}\n' "${args[@]}" > "$work/client$c" &
done
wait $(jobs -p | grep -v "^$server_pid$") 2>/dev/null || true
end=$(date +%s.%N)
cat "$work"/client? > "$work/all"
ok=$(grep -c '^200 ' "$work/all" || true)
awk '{print $2}' "$work/all" > "$work/all_total"
elapsed=$(echo "$end - $start" | bc -l)
server_cpu=$(awk '{print ($14 + $15) / 100}' "/proc/$server_pid/stat" 2>/dev/null || echo "?")
echo "$ok of $(wc -l < "$work/all") segments answered 200 in $(printf %.2f "$elapsed") s:" \
     "$(echo "$ok / $elapsed" | bc -l | cut -c1-6) segments/s; latency $(stats "$work/all_total");" \
     "server CPU time so far ${server_cpu} s"
stop_server

# heap_run <segments>: a server under heaptrack; one client asks getMediaInfo,
# then segments 0..<segments>-1 in order. Prints what the server read from
# files and sockets (rchar) and heaptrack's peak heap.
heap_run() {
    rm -f "$work"/heap*
    start_server heaptrack -o "$work/heap"
    local pid
    pid=$(pgrep -P "$server_pid" -f vod_test_server || echo "$server_pid")
    rchar() { awk '/^rchar/ {print $2}' "/proc/$pid/io"; }
    local before after base
    before=$(rchar)
    base=$(playlist_base "$media")
    after=$(rchar)
    for n in $(seq 0 $(($1 - 1))); do
        curl -s -o /dev/null "http://127.0.0.1:$port$base$n.ts"
    done
    echo "getMediaInfo and $1 segments in order: getMediaInfo read $((after - before)) bytes;" \
         "the segments read $(( $(rchar) - after )) bytes"
    stop_server
    heaptrack_print "$work"/heap* 2>/dev/null |
        grep -E "peak heap memory consumption|peak RSS" | sed 's/^/    /'
}

if command -v heaptrack >/dev/null 2>&1 && [ "${SKIP_MEMORY:-0}" != 1 ]; then
    echo
    echo "## Memory: heaptrack on the server (file of $(stat -c %s "$media") bytes)"
    for count in 0 1 12; do
        heap_run "$count"
    done
fi
