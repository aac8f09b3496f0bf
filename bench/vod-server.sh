# Sourced by the VOD benchmark scripts: starts tests/vod/vod_test_server, and
# adds up the CPU times that `times` reports.
#
# start_vod_server <server-binary> <idle-seconds> [wrapper...]
#   Runs the server (four HTTP workers; under a wrapper such as env or
#   heaptrack when given) with its output in $work/out and $work/err and its
#   input on fd 3: closing fd 3 stops it. Sets server_pid and port; exits when
#   the server does not start within 20 s. $work must name a scratch folder.
start_vod_server() {
    local server_bin=$1 idle_seconds=$2
    shift 2
    mkfifo "$work/in"
    "$@" "$server_bin" "$idle_seconds" 4 < "$work/in" > "$work/out" 2> "$work/err" &
    server_pid=$!
    exec 3> "$work/in"
    port=$(listening_port "$work/out")
    [ -n "$port" ] || { echo "server did not start"; cat "$work/err"; exit 1; }
}

# listening_port <output-file>: the port of the first "port <n>" line a
# starting server writes there, waiting up to 20 s for it; empty if none came.
listening_port() {
    local found=""
    for _ in $(seq 200); do
        found=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$1")
        [ -n "$found" ] && break
        sleep 0.1
    done
    echo "$found"
}

# clock_seconds: the user and system times that `times` prints on a line
# ("0m1.250s 0m3.500s"), added up, in seconds.
clock_seconds() {
    awk '{ t = 0; for (i = 1; i <= NF; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
           printf "%.3f", t }'
}
