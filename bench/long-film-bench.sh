#!/usr/bin/env bash
# Long films: a 2-hour 24 fps film and a 4-hour 60 fps film, both with 48 kHz
# AAC (64x36 H.264 at a tiny bitrate: the sample count is what matters). For
# each, RUNS times (default 3), with the file in the page cache and a fresh
# server: the time of the first getMediaInfo (curl's total) and what it
# answers, the server's RSS just before and after it and that growth per
# sample of the file (the memory of its index per sample), then whether the
# film plays to its end: the playlist's segment count, and segments 0, 1, the
# middle one, the last but one and the last, each answered 200 with whole TS
# packets ("ts"), and where the last one starts (ffprobe's start time, which
# should be about 10 s per segment before it plus the stream's first
# timestamp).
#
#   taskset -c 0,1 bench/long-film-bench.sh <build-dir>
#
# Before the film, the server has answered getMediaInfo, the playlist and a
# segment of a small fixture, so that the growth is the film's and not the
# first request's. The server is <build-dir>/tests/vod/vod_test_server (four
# HTTP workers). The films are made once in MEDIA_DIR (default
# <build-dir>/bench-media, a few minutes of ffmpeg, about 70 MB together) and
# kept.
#
# Needs curl, ffmpeg, ffprobe and python3.
set -euo pipefail
build=$(cd "${1:?usage: long-film-bench.sh <build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server_bin="$build/tests/vod/vod_test_server"
media_dir=$(mkdir -p "${MEDIA_DIR:-$build/bench-media}" && cd "${MEDIA_DIR:-$build/bench-media}" && pwd)
fixture="$here/../tests/fixtures/h264_aac.mp4"
runs=${RUNS:-3}
work=$(mktemp -d)
server_pid=""
. "$here/many-files.sh"

trap 'stop_server; rm -rf "$work"' EXIT

films=("$media_dir/film-2h-24fps.mp4" "$media_dir/film-4h-60fps.mp4")
tiny_film "${films[0]}" 24 7200 &
tiny_film "${films[1]}" 60 14400 &
wait

# whole_ts <file>: "ts" when the file is whole TS packets, else "not ts".
whole_ts() {
    python3 -c 'import sys
d = open(sys.argv[1], "rb").read()
ok = len(d) > 0 and len(d) % 188 == 0 and all(d[i] == 0x47 for i in range(0, len(d), 188))
print("ts" if ok else "not ts")' "$1"
}

# plays_to_end <base>: the segment count, each fetched segment as
# <n>:<status>:<ts or not ts>, and the last one's start time.
plays_to_end() {
    local base=$1 count n status last_start="-" fetched=""
    count=$(curl -s "http://127.0.0.1:$port${base}playlist.m3u8" | grep -c '\.ts$' || true)
    [ "$count" -gt 0 ] || { echo "0 - -"; return; }
    for n in 0 1 $((count / 2)) $((count - 2)) $((count - 1)); do
        status=$(curl -s -o "$work/segment.ts" -w '%{http_code}' "http://127.0.0.1:$port$base$n.ts")
        fetched+="$n:$status:$(whole_ts "$work/segment.ts" | tr ' ' _),"
    done
    last_start=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$work/segment.ts" ||
        echo -)
    last_start=$(awk -v s="$last_start" 'BEGIN { printf(s == "-" ? "-" : "%.1f", s) }')
    echo "$count ${fetched%,} $last_start"
}

printf '%-22s %-9s %-3s %-9s %-14s %-22s %-11s %-8s %s\n' film samples run "info ms" answer \
    "RSS MiB, before -> after" "B/sample" segments "fetched (segment:status:ts), last starts at s"
for film in "${films[@]}"; do
    samples=$(sample_count "$film")
    for run in $(seq "$runs"); do
        "$here/settle-page-cache.py" "$film"
        start_vod_server "$server_bin" 3600
        warm=$(playlist_base "$port" "$fixture")
        curl -s -o /dev/null "http://127.0.0.1:$port${warm}0.ts"
        sleep 0.5
        before=$(rss_kib "$server_pid" VmRSS)
        curl -s -o "$work/info.json" -w '%{http_code} %{time_total}\n' -X POST \
            --data "{\"path\":\"$film\"}" "http://127.0.0.1:$port/media/getMediaInfo" > "$work/info.took"
        after=$(rss_kib "$server_pid" VmRSS)
        read -r status took < "$work/info.took"
        base=$(sed -n 's|.*http://[^/]*\(/media/vod/[0-9a-f]*/\)playlist.m3u8.*|\1|p' "$work/info.json")
        if [ -n "$base" ]; then
            answer="$status playlist"
            read -r count fetched last_start <<< "$(plays_to_end "$base")"
        else
            answer="$status, $(stat -c %s "$work/info.json") bytes"
            count="-" fetched="-" last_start="-"
        fi
        printf '%-22s %-9s %-3s %-9s %-14s %-22s %-11s %-8s %s\n' "$(basename "$film")" "$samples" "$run" \
            "$(awk -v t="$took" 'BEGIN { printf "%.1f", t * 1000 }')" "$answer" \
            "$(mib "$before") -> $(mib "$after")" \
            "$(awk -v a="$before" -v b="$after" -v n="$samples" 'BEGIN { printf "%.1f", (b - a) * 1024 / n }')" \
            "$count" "$fetched ${last_start}"
        stop_server
    done
done
steal_report
