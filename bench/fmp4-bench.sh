#!/usr/bin/env bash
# Fragmented-MP4 segments over HTTP side by side with nginx serving the same
# bytes pre-cut, in one run, for each file of make-fmp4-bench-media.sh: the
# 720p file as HEVC and as H.264 with Opus, and 4K HEVC at 100 Mbit/s; and,
# for comparison, the 720p file itself (H.264 and AAC), served as TS.
#
#   bench/fmp4-bench.sh <build-dir>
#
# Per file: one curl per request, in order and after a seek (time per
# segment, median and p99); then wrk on one segment with one connection and
# with four (requests/s), with each contender's CPU time per GB sent. Server
# and nginx run on SERVER_CPUS (default 0,1), the clients on CLIENT_CPUS
# (default 2,3). RUNS (default 24) sets the requests of a curl series,
# WRK_SECONDS (default 5) the length of a wrk run, FILES the media names,
# SERVER another server binary (a build before, for example).
#
# Needs: <build-dir>/tests/vod/vod_test_server, curl, wrk, python3, nginx.
set -euo pipefail
build=$(cd "${1:?usage: fmp4-bench.sh <build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server_bin=${SERVER:-$build/tests/vod/vod_test_server}
media_dir="$build/bench-media"
files=${FILES:-bench_720p.mp4 bench_720p_hevc.mp4 bench_720p_opus.mp4 hevc_4k_100M.mp4}
for file in $files; do
    [ -s "$media_dir/$file" ] || { "$here/make-fmp4-bench-media.sh" "$build" && break; }
done
runs=${RUNS:-24}
wrk_seconds=${WRK_SECONDS:-5}
server_cpus=${SERVER_CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2,3}
work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers run as another user
server_pid=""
nginx_pid=""

cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    if [ -n "$server_pid" ]; then
        exec 3>&- || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# median_p99 <file of seconds>: "median p99" in milliseconds.
median_p99() {
    sort -n "$1" | awk '{ v[NR] = $1 * 1000 }
        END { p = int(NR * 0.99 + 0.999); if (p > NR) p = NR;
              printf "%.2f %.2f", v[int((NR + 1) / 2)], v[p] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
cpu_seconds() {
    local total=0 pid
    for pid in "$@"; do
        total=$(awk -v t="$total" '{ printf "%.2f", t + ($14 + $15) / 100 }' "/proc/$pid/stat")
    done
    echo "$total"
}
client() { taskset -c "$client_cpus" "$@"; }

. "$here/vod-server.sh"
start_vod_server "$server_bin" 3600 taskset -c "$server_cpus"

# The stream of a file: a multivariant playlist names the media playlist
# (fragmented MP4: init.mp4 and n.m4s); a file of H.264 and AAC only has its
# media playlist (n.ts) at that address. Prints the base path, the segment
# format and the segment names.
stream_of() {
    local master base media
    master=$(curl -s -X POST --data "{\"path\":\"$1\"}" "http://127.0.0.1:$port/media/getMediaInfo" |
        sed -n 's|.*http://[^/]*\(/media/vod/[0-9a-f]*/playlist.m3u8\).*|\1|p')
    [ -n "$master" ] || { echo "no playlist for $1" >&2; exit 1; }
    base=${master%playlist.m3u8}
    media=playlist.m3u8
    if curl -s "http://127.0.0.1:$port$master" | grep -q '^#EXT-X-STREAM-INF'; then
        media=$(curl -s "http://127.0.0.1:$port$master" | grep -v '^#' | head -n 1)
    fi
    # shellcheck disable=SC2046  # the segment names, a word each
    if curl -s "http://127.0.0.1:$port$base$media" | grep -q '^#EXT-X-MAP:URI="init.mp4"'; then
        echo "$base fMP4" $(curl -s "http://127.0.0.1:$port$base$media" | grep '\.m4s$')
    else
        echo "$base TS" $(curl -s "http://127.0.0.1:$port$base$media" | grep '\.ts$')
    fi
}

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs" "$work/www"
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    types { video/mp4 m4s mp4; video/MP2T ts; }
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
EOF
taskset -c "$server_cpus" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 3>&- &
nginx_pid=$!
sleep 0.5
nginx_workers() { pgrep -P "$nginx_pid" | tr '\n' ' '; }

# series <host:port> <base> <names...>: one curl per request; prints the
# median and p99 of the total time.
series() {
    local target=$1 base=$2 out="$work/series"
    shift 2
    : > "$out"
    for name in "$@"; do
        client curl -s -o /dev/null -w '%{time_total} %{http_code}\n' "http://$target$base$name" >> "$out"
    done
    awk '$2 != 200 { bad++ } END { if (bad) { print bad " bad answers" > "/dev/stderr"; exit 1 } }' "$out"
    awk '{ print $1 }' "$out" > "$out.total"
    median_p99 "$out.total"
}

# wrk_run <url> <connections> <bytes a reply> <pid...>: prints "requests/s
# cpu-seconds-per-GB".
wrk_run() {
    local url=$1 connections=$2 bytes=$3 cpu0 cpu1 requests
    shift 3
    cpu0=$(cpu_seconds "$@")
    requests=$(client wrk -t "$connections" -c "$connections" -d "${wrk_seconds}s" "$url" |
        awk '/requests in/ { print $1 }')
    cpu1=$(cpu_seconds "$@")
    awk -v r="$requests" -v s="$wrk_seconds" -v a="$cpu0" -v b="$cpu1" -v n="$bytes" \
        'BEGIN { printf "%.1f %.3f", r / s, (b - a) / (r * n / 1e9) }'
}

echo "server on :$port (4 HTTP workers), nginx on :$nginx_port (4 workers, sendfile)," \
     "both on processors $server_cpus; clients on $client_cpus"
for file in $files; do
    media="$media_dir/$file"
    read -r base format names <<< "$(stream_of "$media")"
    read -r -a segments <<< "$names"
    count=${#segments[@]}
    mkdir -p "$work/www$base"
    if [ "$format" = fMP4 ]; then
        curl -s -o "$work/www${base}init.mp4" "http://127.0.0.1:$port${base}init.mp4"
    fi
    for name in "${segments[@]}"; do
        curl -s -o "$work/www$base$name" "http://127.0.0.1:$port$base$name"
    done
    probe=${segments[$((count / 2))]}
    cmp <(curl -s "http://127.0.0.1:$nginx_port$base$probe") <(curl -s "http://127.0.0.1:$port$base$probe") ||
        { echo "nginx's bytes differ from the server's"; exit 1; }
    "$here/settle-page-cache.py" "$media" $(find "$work/www$base" -type f)
    bytes=$(stat -c %s "$work/www$base$probe")
    echo
    echo "## $file ($format; $(stat -c %s "$media") bytes, $count segments; $probe is $bytes bytes)"

    in_order=()
    for i in $(seq 0 $((runs - 1))); do in_order+=("${segments[$((i % count))]}"); done
    # Two whole segments that are not neighbours, in turn: every request a seek.
    far=$((count > 8 ? 7 : count - 2))
    near=$((count > 8 ? 3 : 0))
    seeks=()
    for i in $(seq 0 $((runs - 1))); do seeks+=("${segments[$((i % 2 ? near : far))]}"); done
    for kind in in_order seeks; do
        declare -n list=$kind
        read -r s50 s99 <<< "$(series "127.0.0.1:$port" "$base" "${list[@]}")"
        read -r n50 n99 <<< "$(series "127.0.0.1:$nginx_port" "$base" "${list[@]}")"
        echo "curl, $kind: server $s50 ms (p99 $s99), nginx $n50 ms (p99 $n99): $(ratio "$s50" "$n50")x nginx's time"
    done
    for connections in 1 4; do
        read -r s_rate s_gb <<< "$(wrk_run "http://127.0.0.1:$port$base$probe" "$connections" "$bytes" "$server_pid")"
        read -r n_rate n_gb <<< "$(wrk_run "http://127.0.0.1:$nginx_port$base$probe" "$connections" "$bytes" $(nginx_workers))"
        echo "wrk, $connections connection(s), $probe: server $s_rate requests/s, CPU $s_gb s/GB;" \
             "nginx $n_rate requests/s, CPU $n_gb s/GB: $(ratio "$n_rate" "$s_rate")x nginx's time," \
             "$(ratio "$s_gb" "$n_gb")x its CPU per GB"
    done
done
