#!/usr/bin/env bash
# Viewers at a player's pace, each on a file of its own, against the server and
# against nginx serving the server's own segments saved to files, on the same
# processors in the same run. For each N (VIEWERS, default "20 50 100 200
# 1000"), N viewers of bench/viewers.cpp start over the first 10 s, each on its
# own copy of a 1080p 8 Mbit/s H.264+AAC file: getMediaInfo (the server only),
# the playlist, then one segment every 10 s, as a player that keeps one segment
# ahead (segment k is asked 10 k s after the playlist came and is due 10 s
# later). Prints per N and contender: the segments answered whole out of those
# asked, how many came late, the 404s (and of which segments), other
# failures, the worst lateness (negative: every segment came early, by at
# least that much), the longest segment fetch, the CPU time of the run and the
# peak RSS (the server's VmHWM; nginx: its four workers' summed).
#
#   taskset -c 0,1 bench/viewers-bench.sh <build-dir>
#
# The server is <build-dir>/tests/vod/vod_test_server (four HTTP workers, as
# the real one), started afresh for each N. nginx (4 workers, sendfile) serves
# the segments that the server cut from the same file, copied for every
# viewer under the server's URL paths. The media are in MEDIA_DIR (default
# <build-dir>/bench-media): the 65-s file (FILM_SECONDS) is made once and
# kept; the copies are deleted at the end (KEEP_MEDIA=1 keeps them). The copies
# on disk at once stay under MEDIA_GB (default 22): where N copies of the
# whole file would not fit, the file is cut shorter for that N (1000 viewers:
# about 20 s, two segments), and one set of copies (the MP4s or nginx's) is
# deleted before the other is made.
#
# Needs curl, ffmpeg, python3, a C++ compiler when the build has no
# bench/qel_viewers, and nginx (installed from Debian when missing).
set -euo pipefail
build=$(cd "${1:?usage: viewers-bench.sh <build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server_bin="$build/tests/vod/vod_test_server"
media_dir=$(mkdir -p "${MEDIA_DIR:-$build/bench-media}" && cd "${MEDIA_DIR:-$build/bench-media}" && pwd)
sets="$media_dir/viewers"
film_seconds=${FILM_SECONDS:-65}
budget=$(awk -v g="${MEDIA_GB:-22}" 'BEGIN { printf "%.0f", g * 1e9 }')
pace=10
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
rate=$(($(stat -c %s "$master") / film_seconds))  # bytes per second of the file

# seconds_for <N>: the file's length for N viewers: the whole file, or as much
# of it as N copies (of the TS, which are the larger) fit in the budget.
seconds_for() {
    awk -v n="$1" -v r="$rate" -v b="$budget" -v s="$film_seconds" 'BEGIN {
        d = int(b / (n * r * 1.05)); print d < s ? d : s }'
}

# source_for <seconds>: the file cut to that length (the whole one when it is).
source_for() {
    if [ "$1" = "$film_seconds" ]; then
        echo "$master"
        return
    fi
    local cut="$sets/cut-$1s.mp4"
    if [ ! -s "$cut" ]; then
        mkdir -p "$sets"
        ffmpeg -nostdin -loglevel error -y -i "$master" -t "$1" -c copy -movflags +faststart "$cut"
    fi
    echo "$cut"
}

# make_room <bytes> <kept folder>: deletes the other sets of copies when the
# kept one, grown to <bytes>, would not fit in the budget beside them.
make_room() {
    local other
    if [ $(($(bytes_in "$sets") - $(bytes_in "$2") + $1)) -gt "$budget" ]; then
        for other in "$sets"/mp4-* "$sets"/www-*; do
            [ -e "$other" ] && [ "$other" != "$2" ] && rm -rf "$other"
        done
    fi
    return 0
}

# copy_paths <seconds> <N>: the paths of the MP4 copies for N viewers.
copy_paths() { for i in $(seq "$2"); do echo "$sets/mp4-$1s/$i.mp4"; done; }

# The segments of a file as the server cuts them, once per length, by a
# server of its own.
segments_for() {
    local folder="$work/segments-$1s"
    if [ ! -s "$folder/playlist.m3u8" ]; then
        start_vod_server "$server_bin" 3600
        save_segments "$port" "$(source_for "$1")" "$folder"
        stop_server
    fi
    echo "$folder"
}

# run_viewers <port> <list file>: the client's figures.
run_viewers() {
    "$client" --port "$1" --pace "$pace" --spread "$pace" < "$2" || true
}

row() {
    local n=$1 seconds=$2 who=$3 figures=$4 cpu=$5 peak=$6
    printf '%-6s %-4s %-7s %-12s %-5s %-5s %-7s %-12s %-10s %-6s %-9s %s\n' "$n" "${seconds}s" "$who" \
        "$(field ok "$figures")/$(field segments "$figures")" "$(field late "$figures")" \
        "$(field not_found "$figures")" "$(field failed "$figures")" \
        "$(awk -v v="$(field worst_late_ms "$figures")" 'BEGIN { printf "%.2f", v / 1000 }')" \
        "$(field worst_ms "$figures")" \
        "$cpu" "$(mib "$peak")" "$(field not_found_at "$figures")"
}

echo "viewers at a player's pace (a segment every ${pace} s), each on its own copy of" \
     "$(basename "$master") ($((rate * 8 / 1000)) kbit/s)"
printf '%-6s %-4s %-7s %-12s %-5s %-5s %-7s %-12s %-10s %-6s %-9s %s\n' N file who "whole/asked" late 404 failed \
    "worst late s" "longest ms" "CPU s" "peak MiB" "404s at (segment:count)"
for n in ${VIEWERS:-20 50 100 200 1000}; do
    seconds=$(seconds_for "$n")
    [ "$seconds" -ge 11 ] || { echo "MEDIA_GB too small for $n viewers" >&2; exit 1; }
    source=$(source_for "$seconds")
    segments=$(segments_for "$seconds")

    make_room $((n * $(stat -c %s "$source"))) "$sets/mp4-${seconds}s"
    make_copies "$source" "$sets/mp4-${seconds}s" "$n"
    copy_paths "$seconds" "$n" | sed 's/^/mp4 /' > "$work/server.list"
    start_vod_server "$server_bin" 3600
    cpu0=$(cpu_seconds "$server_pid")
    figures=$(run_viewers "$port" "$work/server.list")
    row "$n" "$seconds" server "$figures" "$(awk -v a="$cpu0" -v b="$(cpu_seconds "$server_pid")" \
        'BEGIN { printf "%.1f", b - a }')" "$(rss_kib "$server_pid" VmHWM)"
    stop_server

    make_room $((n * $(bytes_in "$segments"))) "$sets/www-${seconds}s"
    nginx_tree "$sets/www-${seconds}s" "$segments" $(copy_paths "$seconds" "$n")
    for path in $(copy_paths "$seconds" "$n"); do
        echo "m3u8 /media/vod/$(session_key "$path")/playlist.m3u8"
    done > "$work/nginx.list"
    start_nginx "$sets/www-${seconds}s"
    workers=$(nginx_workers)
    cpu0=$(cpu_seconds $workers)
    figures=$(run_viewers "$nginx_port" "$work/nginx.list")
    peak=0
    for worker in $workers; do
        peak=$((peak + $(rss_kib "$worker" VmHWM)))
    done
    row "$n" "$seconds" nginx "$figures" "$(awk -v a="$cpu0" -v b="$(cpu_seconds $workers)" \
        'BEGIN { printf "%.1f", b - a }')" "$peak"
    stop_nginx
done
steal_report
