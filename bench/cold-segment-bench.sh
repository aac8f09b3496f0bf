#!/usr/bin/env bash
# Cold files: the first segment of a file that is not in the page cache,
# against nginx reading the same segment (cut by the server, saved to a file)
# cold too, at 8 and at 100 Mbit/s (1080p H.264 High + AAC). Each run (RUNS,
# default 5), for each file: a fresh server; the file dropped from the page
# cache (posix_fadvise DONTNEED); getMediaInfo (its time: the index read cold);
# segment 0 (the media read cold); the file dropped again, then segment 2 (a
# seek into a cold file); then segment 0 again (warm). nginx: its copy of the
# segment dropped, then fetched, the same for segment 2, and segment 0 again.
# Prints for each file and contender the medians over the runs of curl's
# times in ms (first byte / total for a cold segment 0, total for the rest),
# their range, and the server's over nginx's.
#
#   taskset -c 0,1 bench/cold-segment-bench.sh <build-dir>
#
# On a virtual machine a read that misses the page cache goes to the virtual
# disk, which the host may cache in turn: the figures are those of this
# machine's storage. The server is <build-dir>/tests/vod/vod_test_server (four
# HTTP workers); nginx (4 workers, sendfile) runs beside it, on the same
# processors. The two files (65 s at 8 Mbit/s, 30 s at 100 Mbit/s) are made
# once in MEDIA_DIR (default <build-dir>/bench-media) and kept.
#
# Needs curl, ffmpeg, python3 and nginx (installed from Debian when missing).
set -euo pipefail
build=$(cd "${1:?usage: cold-segment-bench.sh <build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server_bin="$build/tests/vod/vod_test_server"
media_dir=$(mkdir -p "${MEDIA_DIR:-$build/bench-media}" && cd "${MEDIA_DIR:-$build/bench-media}" && pwd)
runs=${RUNS:-5}
work=$(mktemp -d)
chmod 755 "$work"
server_pid=""
nginx_pid=""
. "$here/many-files.sh"

trap 'stop_server; stop_nginx; rm -rf "$work"' EXIT

labels=(8M 100M)
files=("$media_dir/hd-8M-65s.mp4" "$media_dir/hd-100M-30s.mp4")
hd_film "${files[0]}" 8 65
hd_film "${files[1]}" 100 30

start_vod_server "$server_bin" 3600
for i in 0 1; do
    save_segments "$port" "${files[$i]}" "$work/www/${labels[$i]}"
done
stop_server
start_nginx "$work/www"

# fetch <url> <out file>: appends "first-byte total" in ms, checking the answer.
fetch() {
    curl -s -o /dev/null -w '%{http_code} %{time_starttransfer} %{time_total}\n' "$1" |
        awk '$1 != 200 { print "answer " $1 > "/dev/stderr"; exit 1 } { printf "%.2f %.2f\n", $2 * 1000, $3 * 1000 }' >> "$2"
}

for run in $(seq "$runs"); do
    for i in 0 1; do
        label=${labels[$i]} file=${files[$i]}
        start_vod_server "$server_bin" 3600
        drop_cache "$file"
        curl -s -o /dev/null -w '%{time_total}\n' -X POST --data "{\"path\":\"$file\"}" \
            "http://127.0.0.1:$port/media/getMediaInfo" | awk '{ printf "%.2f %.2f\n", $1 * 1000, $1 * 1000 }' \
            >> "$work/$label.server.info"
        base=$(playlist_base "$port" "$file")
        fetch "http://127.0.0.1:$port${base}0.ts" "$work/$label.server.cold0"
        drop_cache "$file"
        fetch "http://127.0.0.1:$port${base}2.ts" "$work/$label.server.cold2"
        fetch "http://127.0.0.1:$port${base}0.ts" "$work/$label.server.warm0"
        stop_server

        drop_cache "$work/www/$label/0.ts"
        fetch "http://127.0.0.1:$nginx_port/$label/0.ts" "$work/$label.nginx.cold0"
        drop_cache "$work/www/$label/2.ts"
        fetch "http://127.0.0.1:$nginx_port/$label/2.ts" "$work/$label.nginx.cold2"
        fetch "http://127.0.0.1:$nginx_port/$label/0.ts" "$work/$label.nginx.warm0"
    done
done

# median <file> <column>: "median (min-max)" of the column.
median() {
    [ -s "$1" ] || { echo "-"; return; }
    awk -v c="$2" '{ print $c }' "$1" | sort -n |
        awk '{ v[NR] = $1 } END { printf "%.1f (%.1f-%.1f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
plain() { [ -s "$1" ] && awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "cold and warm segments, $runs runs, medians (min-max) in ms; segment 0: $(stat -c %s "$work/www/8M/0.ts") bytes" \
     "at 8 Mbit/s, $(stat -c %s "$work/www/100M/0.ts") bytes at 100 Mbit/s"
printf '%-5s %-7s %-22s %-22s %-22s %-22s %s\n' file who "getMediaInfo, cold" "0.ts cold, first byte" \
    "0.ts cold, total" "2.ts cold, total" "0.ts warm, total"
for label in "${labels[@]}"; do
    for who in server nginx; do
        printf '%-5s %-7s %-22s %-22s %-22s %-22s %s\n' "$label" "$who" "$(median "$work/$label.$who.info" 1)" \
            "$(median "$work/$label.$who.cold0" 1)" "$(median "$work/$label.$who.cold0" 2)" \
            "$(median "$work/$label.$who.cold2" 2)" "$(median "$work/$label.$who.warm0" 2)"
    done
    echo "      server/nginx (medians): 0.ts cold $(ratio "$(plain "$work/$label.server.cold0" 2)" \
        "$(plain "$work/$label.nginx.cold0" 2)")x, 2.ts cold $(ratio "$(plain "$work/$label.server.cold2" 2)" \
        "$(plain "$work/$label.nginx.cold2" 2)")x, 0.ts warm $(ratio "$(plain "$work/$label.server.warm0" 2)" \
        "$(plain "$work/$label.nginx.warm0" 2)")x"
done
steal_report
