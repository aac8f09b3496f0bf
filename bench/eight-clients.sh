#!/usr/bin/env bash
# Eight clients at once, each fetching the twelve segments of its own file
# three times over one kept-alive connection (curl), against a server binary:
# prints the segments per second, the server's CPU per segment and the
# clients' (they share the processors with the server). For
# comparing two builds of the server in turn (nginx and memory: see
# http-nginx-bench.sh).
#
#   bench/eight-clients.sh <vod_test_server> <media-dir>
#
# <media-dir> holds client1.mp4 ... client8.mp4: the copies that
# make-vod-bench-media.sh makes (eight files), or eight hard links of one file
# (eight sessions sharing one open file). Run it in a network namespace of its
# own: unshare -n sh -c 'ip link set lo up && bench/eight-clients.sh ...'
set -euo pipefail
server_bin=${1:?usage: eight-clients.sh <vod_test_server> <media-dir>}
media_dir=$(cd "${2:?usage: eight-clients.sh <vod_test_server> <media-dir>}" && pwd)
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# The files in the page cache in one defined state, whatever read them before.
"$(dirname "$0")/settle-page-cache.py" "$media_dir"/client?.mp4

. "$(dirname "$0")/vod-server.sh"
start_vod_server "$server_bin" 3600

declare -a urls
for c in 1 2 3 4 5 6 7 8; do
    base=$(curl -s -X POST --data "{\"path\":\"$media_dir/client$c.mp4\"}" \
        "http://127.0.0.1:$port/media/getMediaInfo" |
        sed -n 's|.*http://[^/]*\(/media/vod/[0-9a-f]*/\)playlist.m3u8.*|\1|p')
    for _ in 1 2 3; do
        for n in $(seq 0 11); do
            urls[$c]+=" -o /dev/null http://127.0.0.1:$port$base$n.ts"
        done
    done
done

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; }
ticks_before=$(cpu_ticks)
start=$(date +%s.%N)
# The clients' user and system time, as `times` reports it for the children
# waited for here (`times` in a pipe would run in a process of its own, which
# has waited for nothing).
(
    for c in 1 2 3 4 5 6 7 8; do
        # shellcheck disable=SC2086  # one argument per word
        curl -s ${urls[$c]} 3>&- &
    done
    wait
    times > "$work/times"
)
clients_cpu=$(tail -n 1 "$work/times" | clock_seconds)
end=$(date +%s.%N)
ticks_after=$(cpu_ticks)
awk -v s="$start" -v e="$end" -v t0="$ticks_before" -v t1="$ticks_after" -v c="$clients_cpu" 'BEGIN {
    printf "segments/s %.1f; server CPU per segment %.2f ms (10 ms clock ticks); clients %.2f ms\n",
        288 / (e - s), (t1 - t0) * 10 / 288, c * 1000 / 288 }'
