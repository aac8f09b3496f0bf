#!/usr/bin/env bash
# Clients as fast as they can read, each on a file of its own, against the
# server and against nginx serving the server's own segments saved to files,
# on the same processors in the same run. For each N (CLIENTS, default "8 32
# 100 200"), N clients of bench/viewers.cpp, each on its own copy of a 1080p
# 8 Mbit/s H.264+AAC file (FILM_SECONDS long, default 40: four segments),
# fetch every segment of their file in order over one kept-alive connection,
# then again: the first pass with the files dropped from the page cache
# (posix_fadvise DONTNEED), the second with them as the first pass left them.
# Prints per N and contender: the segments answered whole out of those asked
# in each pass (a client whose playlist is not found asks none), the 404s,
# segments/s of each pass (the server's over nginx's below), the CPU time per
# GB served over both passes (the server process's utime + stime from /proc,
# against nginx's four workers'), the bytes read from storage on the first
# pass (read_bytes of /proc/<pid>/io) per byte served, and the server's peak
# RSS.
#
#   taskset -c 0,1 bench/many-files-bench.sh <build-dir>
#   SERVER_CPUS=0-2 CLIENT_CPUS=3,4 bench/many-files-bench.sh <build-dir>
#
# The server is <build-dir>/tests/vod/vod_test_server (four HTTP workers),
# started afresh for each N, and so is nginx (4 workers, sendfile), which
# serves the segments that the server cut from the file, copied for every
# client under the server's URL paths. The media are in MEDIA_DIR (default
# <build-dir>/bench-media): the file is made once and kept, the copies (MP4s
# and nginx's, about 18 GB for 200 clients) are deleted at the end
# (KEEP_MEDIA=1 keeps them); the script stops before making more than
# MEDIA_GB (default 22) of them.
#
# Needs curl, ffmpeg, python3, a C++ compiler when the build has no
# bench/qel_viewers, and nginx (installed from Debian when missing).
set -euo pipefail
build=$(cd "${1:?usage: many-files-bench.sh <build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server_bin="$build/tests/vod/vod_test_server"
media_dir=$(mkdir -p "${MEDIA_DIR:-$build/bench-media}" && cd "${MEDIA_DIR:-$build/bench-media}" && pwd)
sets="$media_dir/many-files"
film_seconds=${FILM_SECONDS:-40}
client_counts=${CLIENTS:-8 32 100 200}
work=$(mktemp -d)
chmod 755 "$work"
server_pid=""
nginx_pid=""
. "$here/many-files.sh"

cleanup() {
    stop_server
    stop_nginx
    rm -rf "$work"
    [ "${KEEP_MEDIA:-0}" = 1 ] || rm -rf "$sets"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

client=$(viewers_client)
master="$media_dir/hd-8M-${film_seconds}s.mp4"
hd_film "$master" 8 "$film_seconds"
most=$(tr ' ' '\n' <<< "$client_counts" | sort -n | tail -n 1)
needed=$((most * $(stat -c %s "$master") * 205 / 100))  # the MP4s, and the TS a little larger
[ $((needed - $(bytes_in "$sets"))) -le $(awk -v g="${MEDIA_GB:-22}" 'BEGIN { printf "%.0f", g * 1e9 }') ] ||
    { echo "$most copies need $needed bytes: more than MEDIA_GB" >&2; exit 1; }

start_vod_server "$server_bin" 3600
save_segments "$port" "$master" "$work/segments"
stop_server
copies=()
for i in $(seq "$most"); do
    copies+=("$sets/mp4/$i.mp4")
done
make_copies "$master" "$sets/mp4" "$most"
nginx_tree "$sets/www" "$work/segments" "${copies[@]}"

# pass <port> <list> <pid>...: one pass of the clients in <list>, with the
# figures of the processes; prints "<client figures> cpu=<s> read=<bytes>".
pass() {
    local port=$1 list=$2 cpu0 read0 figures
    shift 2
    cpu0=$(cpu_seconds "$@")
    read0=$(read_bytes "$@")
    figures=$("${client_cpus[@]}" "$client" --port "$port" < "$list" || true)
    echo "$figures cpu=$(awk -v a="$cpu0" -v b="$(cpu_seconds "$@")" 'BEGIN { printf "%.2f", b - a }')" \
         "read=$(($(read_bytes "$@") - read0))"
}

# report <N> <who> <first pass> <second pass> <peak KiB or ->: one row; sets
# cold, warm and per_gb for the ratios.
report() {
    local first=$3 second=$4 served
    served=$(($(field bytes "$first") + $(field bytes "$second")))
    cold=$(field segments_per_s "$first")
    warm=$(field segments_per_s "$second")
    per_gb=$(awk -v c="$(field cpu "$first")" -v d="$(field cpu "$second")" -v b="$served" \
        'BEGIN { printf "%.2f", (c + d) / (b / 1e9) }')
    printf '%-4s %-7s %-11s %-11s %-5s %-9s %-9s %-9s %-9s %s\n' "$1" "$2" \
        "$(field ok "$first")/$(field segments "$first")" "$(field ok "$second")/$(field segments "$second")" \
        "$(($(field not_found "$first") + $(field not_found "$second")))" "$cold" "$warm" "$per_gb" \
        "$(ratio "$(field read "$first")" "$(field bytes "$first")")" \
        "$([ "$5" = - ] && echo - || mib "$5")"
}

echo "clients as fast as they read, each on its own copy of $(basename "$master")" \
     "($(stat -c %s "$master") bytes, $(grep -c '\.ts$' "$work/segments/playlist.m3u8") segments," \
     "$(cat "$work"/segments/*.ts | wc -c) bytes of TS), every segment in order, twice"
printf '%-4s %-7s %-11s %-11s %-5s %-9s %-9s %-9s %-9s %s\n' N who "whole, 1st" "whole, 2nd" 404s "1st seg/s" \
    "2nd seg/s" "CPU s/GB" "read/sent" "peak MiB"
for n in $client_counts; do
    printf 'mp4 %s\n' "${copies[@]:0:$n}" > "$work/server.list"
    drop_cache "${copies[@]:0:$n}"
    start_vod_server "$server_bin" 3600 "${server_cpus[@]}"
    first=$(pass "$port" "$work/server.list" "$server_pid")
    second=$(pass "$port" "$work/server.list" "$server_pid")
    report "$n" server "$first" "$second" "$(rss_kib "$server_pid" VmHWM)"
    s_cold=$cold s_warm=$warm s_per_gb=$per_gb
    stop_server

    for path in "${copies[@]:0:$n}"; do
        echo "m3u8 /media/vod/$(session_key "$path")/playlist.m3u8"
    done > "$work/nginx.list"
    drop_cache $(sed "s|^m3u8 \(.*\)/playlist.m3u8|$sets/www\1|" "$work/nginx.list" |
        while read -r dir; do echo "$dir"/*.ts; done)
    start_nginx "$sets/www"
    first=$(pass "$nginx_port" "$work/nginx.list" $(nginx_workers))
    second=$(pass "$nginx_port" "$work/nginx.list" $(nginx_workers))
    report "$n" nginx "$first" "$second" -
    stop_nginx
    echo "     server/nginx: 1st pass $(ratio "$s_cold" "$cold")x, 2nd pass $(ratio "$s_warm" "$warm")x" \
         "segments/s; CPU per GB $(ratio "$s_per_gb" "$per_gb")x"
done
steal_report
