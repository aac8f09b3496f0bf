#!/usr/bin/env bash
# Segment serving over HTTP side by side with nginx serving the same bytes
# pre-cut, in one run: one segment at a time (in order and after a seek), eight
# clients on eight files, the server's CPU per segment, and its memory (peak
# RSS under load, idle RSS at start and a minute after the load).
#
#   bench/http-nginx-bench.sh <build-dir>
#
# The eight-client run also serves the same bytes with <build-dir>/bench/
# floor_server, when built: the least work a server that cuts segments at
# request time must do (read, copy into packets, send), as a bound on what any
# such server can reach beside nginx on this machine.
#
# The eight-client figures include the CPU time per segment of each contender
# and of the clients: the clients run on the same processors, so when these
# are all busy the rates follow the sums. On a machine with more processors
# than the two of the build machines, `taskset -c 0,1 bench/http-nginx-bench.sh
# <build-dir>` runs everything (server, nginx, floor, clients) on two. The
# last line tells how much processor time the host gave to others meanwhile
# (steal): on a shared virtual machine it comes and goes, and with it the rates.
#
# Needs: <build-dir>/tests/vod/vod_test_server, curl, python3, and nginx
# (installed here from Debian when missing: it is a benchmark tool, not a
# dependency of the server). The media come from make-vod-bench-media.sh.
# SERVER_ENV (e.g. GLIBC_TUNABLES=...) is put in the server's environment.
# RUNS (default 24) sets the requests per single-client series, ROUNDS
# (default 3) the rounds of the eight-client run, IDLE_WAIT (default 60) the
# seconds waited before the idle figure. ALTERNATE compares server binaries
# instead (see below).
set -euo pipefail
build=$(cd "${1:?usage: http-nginx-bench.sh <build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server_bin="$build/tests/vod/vod_test_server"
media_dir="$build/bench-media"
media=$("$here/make-vod-bench-media.sh" "$build")
runs=${RUNS:-24}
rounds=${ROUNDS:-3}
idle_wait=${IDLE_WAIT:-60}
work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers run as another user
server_pid=""
nginx_pid=""
floor_pid=""

if ! command -v nginx > /dev/null 2>&1; then
    apt-get install -y --no-install-recommends nginx-light > /dev/null 2>&1 ||
        apt-get install -y --no-install-recommends nginx > /dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cleanup() {
    if [ -n "$floor_pid" ]; then
        exec 4>&- || true
        wait "$floor_pid" 2>/dev/null || true
    fi
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    fi
    if [ -n "$server_pid" ]; then
        exec 3>&- || true
        wait "$server_pid" 2>/dev/null || true
    fi
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# stats <file of seconds>: median and p99 in milliseconds, as "median p99".
stats() {
    sort -n "$1" | awk '{ v[NR] = $1 * 1000 }
        END { p99 = int(NR * 0.99 + 0.999); if (p99 > NR) p99 = NR; if (p99 < 1) p99 = 1;
              printf "%.2f %.2f", v[int((NR + 1) / 2)], v[p99] }'
}
# ratio <a> <b>: a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# cpu_seconds <pid...>: user + system CPU time of the processes.
cpu_seconds() {
    local total=0 pid
    for pid in "$@"; do
        total=$(awk -v t="$total" '{ printf "%.2f", t + ($14 + $15) / 100 }' "/proc/$pid/stat")
    done
    echo "$total"
}
# steal_ticks [all]: the clock ticks the host has given this machine's
# processors to others (steal time, /proc/stat), summed over the processors
# this script may run on (all of them with "all").
steal_ticks() {
    local cpus
    cpus=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
    awk -v want="$cpus" -v all="${1:-}" '
        BEGIN { n = split(want, parts, ","); for (i = 1; i <= n; i++) {
                    m = split(parts[i], r, "-"); hi = m > 1 ? r[2] : r[1];
                    for (c = r[1]; c <= hi; c++) ok["cpu" c] = 1 } }
        all == "all" && $1 == "cpu" { t += $9 }
        all != "all" && ($1 in ok) { t += $9 }
        END { print t + 0 }' /proc/stat
}
steal_start=$(steal_ticks)
steal_start_all=$(steal_ticks all)
clock_start=$(date +%s.%N)
# Steal since the start, in processor-seconds per second: a shared virtual
# machine's rates fall with it, so a run with much of it tells little.
steal_report() {
    awk -v a="$steal_start" -v b="$(steal_ticks)" -v c="$steal_start_all" -v d="$(steal_ticks all)" \
        -v t0="$clock_start" -v t1="$(date +%s.%N)" -v hz="$(getconf CLK_TCK)" 'BEGIN {
        printf "steal (the host gave the processors to others): %.2f processors on average of those" \
               " this run may use, %.2f of all\n", (b - a) / hz / (t1 - t0), (d - c) / hz / (t1 - t0) }'
}
rss_kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# The server, with its input on fd 3 (closing it stops the server).
. "$here/vod-server.sh"
# shellcheck disable=SC2086  # SERVER_ENV: NAME=VALUE words for env
start_vod_server "$server_bin" 3600 env ${SERVER_ENV:-}
sleep 1
rss_start=$(rss_kib "$server_pid" VmRSS)

playlist_base() {
    curl -s -X POST --data "{\"path\":\"$1\"}" "http://127.0.0.1:$port/media/getMediaInfo" |
        sed -n 's|.*http://[^/]*\(/media/vod/[0-9a-f]*/\)playlist.m3u8.*|\1|p'
}

# The same bytes for nginx: every segment of the file, cut once by the server,
# under the same paths; the eight clients' files are copies, as the MP4s.
base=$(playlist_base "$media")
mkdir -p "$work/www$base"
for n in $(seq 0 11); do
    curl -s -o "$work/www$base$n.ts" "http://127.0.0.1:$port$base$n.ts"
done
for c in 1 2 3 4 5 6 7 8; do
    cbase[$c]=$(playlist_base "$media_dir/client$c.mp4")
    mkdir -p "$work/www${cbase[$c]}"
    for n in $(seq 0 11); do
        cp "$work/www$base$n.ts" "$work/www${cbase[$c]}$n.ts"
    done
done

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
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
    keepalive_requests 1000;
    types { video/MP2T ts; }
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
EOF
# Without fd 3: nginx must not hold the server's input open.
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 3>&- &
nginx_pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port$base""0.ts" && break
    sleep 0.1
done
nginx_workers() { pgrep -P "$nginx_pid" | tr '\n' ' '; }

# The floor server on the same files as nginx, its input on fd 4.
if [ -x "$build/bench/floor_server" ]; then
    mkfifo "$work/floor.in"
    "$build/bench/floor_server" "$work/www" < "$work/floor.in" > "$work/floor.out" 3>&- &
    floor_pid=$!
    exec 4> "$work/floor.in"
    floor_port=$(listening_port "$work/floor.out")
    [ -n "$floor_port" ] || { echo "floor_server did not start"; exit 1; }
    cmp <(curl -s "http://127.0.0.1:$floor_port${base}5.ts") "$work/www${base}5.ts" ||
        { echo "floor_server's bytes differ"; exit 1; }
fi

cmp <(curl -s "http://127.0.0.1:$port${base}5.ts") "$work/www${base}5.ts" ||
    { echo "pre-cut bytes differ from the server's"; exit 1; }
seg_bytes=$(stat -c %s "$work/www${base}5.ts")

# Every file the contenders read, in the page cache in the same state.
"$here/settle-page-cache.py" "$media" "$media_dir"/client?.mp4 $(find "$work/www" -name '*.ts')

echo "media: $media ($(stat -c %s "$media") bytes), segment 5: $seg_bytes bytes"
echo "server on :$port (4 HTTP workers), nginx $("$nginx_bin" -v 2>&1 | sed 's/.*nginx\///') on :$nginx_port (4 workers, sendfile)"

# eight <name> <host:port> [<pid>...]: eight clients at once, each one
# kept-alive curl fetching every segment of its own file, $rounds rounds;
# prints "segments/s median-ms p99-ms answered total contender-cpu-ms
# clients-cpu-ms": the last two are the CPU time per segment of the given
# processes (the contender) and of the eight clients, which share the
# machine's processors with it.
eight() {
    local name=$1 target=$2
    shift 2
    local all="$work/$name.all" start end cpu0 cpu1 clients
    : > "$all"
    cpu0=$(cpu_seconds "$@")
    start=$(date +%s.%N)
    (
        for r in $(seq "$rounds"); do
            for c in 1 2 3 4 5 6 7 8; do
                args=()
                for n in $(seq 0 11); do
                    args+=(-o /dev/null "http://$target${cbase[$c]}$n.ts")
                done
                curl -s -w '%{http_code} %{time_total}\n' "${args[@]}" > "$work/$name.$r.$c" 3>&- 4>&- &
            done
            wait
            cat "$work/$name.$r".? >> "$all"
        done
        # The clients' time, as waited for here (`times` in a pipe would
        # run in a process of its own, which has waited for nothing).
        times > "$work/$name.times"
    )
    end=$(date +%s.%N)
    cpu1=$(cpu_seconds "$@")
    clients=$(tail -n 1 "$work/$name.times" | clock_seconds)
    local ok total
    ok=$(grep -c '^200 ' "$all" || true)
    total=$(wc -l < "$all")
    awk '{ print $2 }' "$all" > "$all.total"
    [ "$ok" = "$total" ] || { echo "not all 200:" $(cut -d" " -f1 "$all" | sort | uniq -c) >&2; }
    echo "$(awk -v ok="$ok" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", ok / (b - a) }') $(stats "$all.total") $ok $total" \
         "$(awk -v a="$cpu0" -v b="$cpu1" -v n="$total" 'BEGIN { printf "%.2f", (b - a) * 1000 / n }')" \
         "$(awk -v c="$clients" -v n="$total" 'BEGIN { printf "%.2f", c * 1000 / n }')"
}

# ALTERNATE="<vod_test_server> ...": instead of the runs below, each binary in
# turn, started afresh (every session new, so each run includes a first pass
# over the files), serves the eight clients, and then nginx does, and the
# floor server when built, for ALTERNATE_RUNS rounds (default 6): builds
# compared in the same conditions, each beside nginx and the floor in the runs
# next to it. Each line gives the CPU time per segment of the contender and of
# the clients ("CPU a + b ms"): when the processors are all busy, the rates
# follow the sums.
if [ -n "${ALTERNATE:-}" ]; then
    exec 3>&-
    wait "$server_pid" 2>/dev/null || true
    echo
    echo "## Eight clients on eight files, builds in turn ($rounds rounds of 8 x 12 segments each)"
    for _ in $(seq "${ALTERNATE_RUNS:-6}"); do
        for alternate in $ALTERNATE; do
            rm -f "$work/in"
            start_vod_server "$alternate" 3600
            for c in 1 2 3 4 5 6 7 8; do
                [ "$(playlist_base "$media_dir/client$c.mp4")" = "${cbase[$c]}" ] ||
                    { echo "$alternate names the sessions otherwise"; exit 1; }
            done
            read -r s_rate _ s_p99 _ _ s_cpu s_clients <<< "$(eight a8 "127.0.0.1:$port" "$server_pid")"
            exec 3>&-
            wait "$server_pid" 2>/dev/null || true
            server_pid=""
            read -r n_rate _ n_p99 _ _ n_cpu n_clients <<< "$(eight n8 "127.0.0.1:$nginx_port" $(nginx_workers))"
            line="$alternate: $s_rate segments/s, p99 $s_p99 ms, CPU $s_cpu + $s_clients ms;"
            line+=" nginx $n_rate, p99 $n_p99 ms, CPU $n_cpu + $n_clients ms;"
            if [ -n "$floor_pid" ]; then
                read -r f_rate _ f_p99 _ _ f_cpu f_clients <<< "$(eight f8 "127.0.0.1:$floor_port" "$floor_pid")"
                line+=" floor $f_rate, p99 $f_p99 ms, CPU $f_cpu + $f_clients ms;"
            fi
            line+=" ratios $(ratio "$s_rate" "$n_rate")x, p99 $(ratio "$s_p99" "$n_p99")x"
            if [ -n "$floor_pid" ]; then
                line+="; floor $(ratio "$f_rate" "$n_rate")x nginx, server $(ratio "$s_rate" "$f_rate")x floor"
            fi
            echo "$line"
        done
    done
    steal_report
    exit 0
fi

# series <name> <host:port> <segment list>: one curl per request, first byte
# and total; prints "ttfb-median ttfb-p99 total-median total-p99".
series() {
    local out="$work/$1"
    : > "$out"
    local n
    for n in $3; do
        curl -s -o /dev/null -w '%{time_starttransfer} %{time_total} %{http_code} %{size_download}\n' \
            "http://$2$base$n.ts" >> "$out"
    done
    awk '$3 != 200 || $4 < 1000000 { bad++ } END { if (bad) { print bad " bad answers" > "/dev/stderr"; exit 1 } }' "$out"
    awk '{ print $1 }' "$out" > "$out.ttfb"
    awk '{ print $2 }' "$out" > "$out.total"
    echo "$(stats "$out.ttfb") $(stats "$out.total")"
}

in_order=$(for _ in $(seq $(((runs + 11) / 12))); do seq 0 11; done | head -n "$runs" | tr '\n' ' ')
seeks=$(for i in $(seq "$runs"); do echo $((i % 2 == 0 ? 3 : 7)); done | tr '\n' ' ')

echo
echo "## One client, one segment at a time (n=$runs per series; milliseconds)"
printf '%-28s %-22s %-22s %s\n' "series" "first byte med / p99" "total med / p99" "total ratio (med)"
for kind in in_order seeks; do
    list=${!kind}
    cpu0=$(cpu_seconds "$server_pid")
    read -r s_t50 s_t99 s_a50 s_a99 <<< "$(series "q_$kind" "127.0.0.1:$port" "$list")"
    cpu1=$(cpu_seconds "$server_pid")
    ncpu0=$(cpu_seconds $(nginx_workers))
    read -r n_t50 n_t99 n_a50 n_a99 <<< "$(series "n_$kind" "127.0.0.1:$nginx_port" "$list")"
    ncpu1=$(cpu_seconds $(nginx_workers))
    printf '%-28s %-22s %-22s %s\n' "server, $kind" "$s_t50 / $s_t99" "$s_a50 / $s_a99" "$(ratio "$s_a50" "$n_a50")x nginx"
    printf '%-28s %-22s %-22s\n' "nginx, $kind" "$n_t50 / $n_t99" "$n_a50 / $n_a99"
    echo "    CPU per segment: server $(awk -v a="$cpu0" -v b="$cpu1" -v n="$runs" 'BEGIN { printf "%.1f", (b - a) * 1000 / n }') ms," \
         "nginx $(awk -v a="$ncpu0" -v b="$ncpu1" -v n="$runs" 'BEGIN { printf "%.1f", (b - a) * 1000 / n }') ms" \
         "(clock ticks of 10 ms: coarse)"
done


echo
echo "## Eight clients on eight files at once ($rounds rounds of 8 x 12 segments)"
read -r s_rate s_med s_p99 s_ok s_total s_cpu s_clients <<< "$(eight q8 "127.0.0.1:$port" "$server_pid")"
read -r n_rate n_med n_p99 n_ok n_total n_cpu n_clients <<< "$(eight n8 "127.0.0.1:$nginx_port" $(nginx_workers))"
echo "server: $s_ok of $s_total answered 200, $s_rate segments/s, latency median $s_med ms, p99 $s_p99 ms;" \
     "CPU $s_cpu ms per segment, the clients' $s_clients ms"
echo "nginx:  $n_ok of $n_total answered 200, $n_rate segments/s, latency median $n_med ms, p99 $n_p99 ms;" \
     "CPU $n_cpu ms per segment, the clients' $n_clients ms"
s_sum=$(awk -v a="$s_cpu" -v b="$s_clients" 'BEGIN { print a + b }')
n_sum=$(awk -v a="$n_cpu" -v b="$n_clients" 'BEGIN { print a + b }')
echo "ratios: segments/s $(ratio "$s_rate" "$n_rate")x nginx, p99 $(ratio "$s_p99" "$n_p99")x nginx"
# With every processor busy, the rates go as the inverse of these sums.
echo "CPU per segment, contender and clients together: server $s_sum ms, nginx $n_sum ms" \
     "(nginx's over the server's: $(ratio "$n_sum" "$s_sum"))"
if [ -n "$floor_pid" ]; then
    read -r f_rate f_med f_p99 f_ok f_total f_cpu f_clients <<< "$(eight f8 "127.0.0.1:$floor_port" "$floor_pid")"
    echo "floor:  $f_ok of $f_total answered 200, $f_rate segments/s, latency median $f_med ms, p99 $f_p99 ms;" \
         "CPU $f_cpu ms per segment, the clients' $f_clients ms"
    echo "floor ratios: segments/s $(ratio "$f_rate" "$n_rate")x nginx, p99 $(ratio "$f_p99" "$n_p99")x nginx;" \
         "server $(ratio "$s_rate" "$f_rate")x floor's segments/s;" \
         "CPU per segment with the clients' $(awk -v a="$f_cpu" -v b="$f_clients" 'BEGIN { print a + b }') ms"
fi

echo
echo "## Server memory"
peak=$(rss_kib "$server_pid" VmHWM)
loaded=$(rss_kib "$server_pid" VmRSS)
sleep "$idle_wait"
idle=$(rss_kib "$server_pid" VmRSS)
sleep 30
expired=$(rss_kib "$server_pid" VmRSS)
from_start() { awk -v a="$1" -v b="$rss_start" 'BEGIN { printf "%+.1f", (a - b) / 1024 }'; }
echo "RSS at start $(mib "$rss_start") MiB; peak (VmHWM, whole run) $(mib "$peak") MiB;" \
     "right after the load $(mib "$loaded") MiB; ${idle_wait} s later $(mib "$idle") MiB" \
     "($(from_start "$idle") MiB from start); $((idle_wait + 30)) s later, once the idle sessions" \
     "have expired, $(mib "$expired") MiB ($(from_start "$expired") MiB)"
steal_report
