# shellcheck shell=bash
# Sourced by the benchmarks of many viewers, many files, long films and cold
# files (viewers-bench.sh, many-files-bench.sh, long-film-bench.sh,
# cold-segment-bench.sh): their media, nginx beside the server, the viewers
# client, and figures from /proc. Sources vod-server.sh (start_vod_server).
#
# Expects $here (bench/), $build, $work (a scratch folder, mode 755: nginx's
# workers run as another user) and $media_dir. The media are generated, not
# committed; copies of a file are copies, not hard links (the sessions of one
# file share its open file and index, so links would be one file).

. "$here/vod-server.sh"

# Where the contenders and the clients run: SERVER_CPUS (the server and
# nginx, e.g. 0-2) and CLIENT_CPUS (the clients, e.g. 3,4), as taskset's
# lists; unset, everything runs where the script runs.
server_cpus=()
client_cpus=()
[ -z "${SERVER_CPUS:-}" ] || server_cpus=(taskset -c "$SERVER_CPUS")
[ -z "${CLIENT_CPUS:-}" ] || client_cpus=(taskset -c "$CLIENT_CPUS")

# make_media <file> <ffmpeg arguments...>: encodes <file> (MP4, index first)
# unless it is there already.
make_media() {
    local file=$1
    shift
    [ -s "$file" ] && return 0
    mkdir -p "$(dirname "$file")"
    ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -movflags +faststart "$file.part.mp4"
    mv "$file.part.mp4" "$file"
}

# hd_film <file> <video Mbit/s> <seconds>: 1920x1080 25 fps H.264 High (2 s
# GOP, B-frames) at about that bitrate with AAC-LC stereo 128 kbit/s 48 kHz.
# Above 20 Mbit/s the test picture gets moving noise, or the encoder would not
# reach the bitrate. The audio ends a little before the video (its encoder's
# priming would make the file longer than <seconds>, and the playlist end on
# a segment of a few milliseconds).
hd_film() {
    local noise=()
    [ "$2" -gt 20 ] && noise=(-vf noise=alls=12:allf=t)
    make_media "$1" -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$3" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$(($3 - 1)).5" -map 0:v -map 1:a \
        "${noise[@]}" -c:v libx264 -profile:v high -pix_fmt yuv420p -preset veryfast -bf 2 \
        -g 50 -keyint_min 50 -sc_threshold 0 -b:v "$2M" -maxrate "$2M" -bufsize "$(($2 * 2))M" \
        -threads 4 -c:a aac -b:a 128k -ac 2
}

# tiny_film <file> <fps> <seconds>: a long film at 64x36 with 48 kHz AAC, made
# quickly: its sample count is what matters.
tiny_film() {
    make_media "$1" -f lavfi -i "testsrc2=size=64x36:rate=$2" -f lavfi -i sine=r=48000 -t "$3" \
        -c:v libx264 -preset ultrafast -c:a aac -b:a 32k
}

# sample_count <file>: the samples of all its tracks, as the MP4 index tells.
sample_count() {
    ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 "$1" | awk '{ n += $1 } END { printf "%.0f\n", n }'
}

# make_copies <source> <folder> <count>: <folder>/1.mp4 ... <count>.mp4, each
# a copy of <source>; a copy already there (same size, a file of its own) is
# kept. Prints nothing.
make_copies() {
    mkdir -p "$2"
    local size i copy
    size=$(stat -c %s "$1")
    for i in $(seq "$3"); do
        copy="$2/$i.mp4"
        if [ ! -f "$copy" ] || [ "$(stat -c %s:%h "$copy")" != "$size:1" ]; then
            rm -f "$copy"
            cp "$1" "$copy"
        fi
    done
}

# session_key <path>: the server's key of a path (MD5 of its bytes, in hex).
session_key() { printf '%s' "$1" | md5sum | cut -d' ' -f1; }

# playlist_base <port> <file>: /media/vod/<key>/ of the file, from getMediaInfo.
playlist_base() {
    curl -s -X POST --data "{\"path\":\"$2\"}" "http://127.0.0.1:$1/media/getMediaInfo" |
        sed -n 's|.*http://[^/]*\(/media/vod/[0-9a-f]*/\)playlist.m3u8.*|\1|p'
}

# save_segments <port> <file> <folder>: the playlist and every segment of the
# file as the server answers them, into <folder> (playlist.m3u8, 0.ts, ...).
save_segments() {
    local base name
    base=$(playlist_base "$1" "$2")
    [ -n "$base" ] || { echo "no playlist for $2" >&2; return 1; }
    mkdir -p "$3"
    curl -sf -o "$3/playlist.m3u8" "http://127.0.0.1:$1${base}playlist.m3u8"
    for name in $(grep -v '^#' "$3/playlist.m3u8"); do
        curl -sf -o "$3/$name" "http://127.0.0.1:$1$base$name"
    done
}

# nginx_tree <www> <segments folder> <file>...: for each file, a copy of the
# saved segments at the server's URL paths (<www>/media/vod/<key>/), so that
# nginx serves each viewer its own files; a copy already there is kept.
nginx_tree() {
    local www=$1 segments=$2 file dir name
    shift 2
    for file in "$@"; do
        dir="$www/media/vod/$(session_key "$file")"
        mkdir -p "$dir"
        for name in $(cd "$segments" && echo *); do
            [ "$(stat -c %s "$dir/$name" 2> /dev/null)" = "$(stat -c %s "$segments/$name")" ] ||
                cp "$segments/$name" "$dir/$name"
        done
    done
}

# drop_cache <file>...: the files out of the page cache (the next read is cold).
drop_cache() { "$here/settle-page-cache.py" --drop "$@"; }

# bytes_in <path>...: the bytes of the files under the paths.
bytes_in() { du -sb "$@" 2> /dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }

# start_nginx <root>: nginx 4 workers (sendfile, access log off) serving
# <root> on a free port; sets nginx_pid and nginx_port. Installed from Debian
# when missing (a benchmark tool, not a dependency of the server).
start_nginx() {
    if ! command -v nginx > /dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
        apt-get install -y --no-install-recommends nginx-light > /dev/null 2>&1 ||
            apt-get install -y --no-install-recommends nginx > /dev/null
    fi
    local nginx_bin
    nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
    nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$work/nginx/logs"
    cat > "$work/nginx/nginx.conf" << EOF
worker_processes 4;
worker_rlimit_nofile 16384;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    types { video/MP2T ts; application/x-mpegURL m3u8; }
    server {
        listen 127.0.0.1:$nginx_port;
        root $1;
    }
}
EOF
    # Without fd 3: nginx must not hold the server's input open.
    "${server_cpus[@]}" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 3>&- &
    nginx_pid=$!
    for _ in $(seq 100); do
        [ -n "$(nginx_workers)" ] && curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && return 0
        sleep 0.1
    done
    echo "nginx did not start" >&2
    return 1
}
nginx_workers() { pgrep -P "$nginx_pid" | tr '\n' ' '; }
stop_nginx() {
    [ -n "${nginx_pid:-}" ] || return 0
    kill "$nginx_pid" 2> /dev/null || true
    wait "$nginx_pid" 2> /dev/null || true
    nginx_pid=""
}

# stop_server: closes the server's input (it stops) and waits for it.
stop_server() {
    [ -n "${server_pid:-}" ] || return 0
    exec 3>&-
    wait "$server_pid" 2> /dev/null || true
    server_pid=""
    rm -f "$work/in"
}

# cpu_seconds <pid>...: user + system CPU time of the processes.
cpu_seconds() {
    local pid
    for pid in "$@"; do
        cat "/proc/$pid/stat"
    done | awk -v hz="$(getconf CLK_TCK)" '{ t += $14 + $15 } END { printf "%.2f", t / hz }'
}
# read_bytes <pid>...: the bytes the processes had read from storage.
read_bytes() {
    local pid
    for pid in "$@"; do
        cat "/proc/$pid/io"
    done | awk '$1 == "read_bytes:" { n += $2 } END { printf "%.0f\n", n }'
}
# rss_kib <pid> <VmRSS|VmHWM>
rss_kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# ratio <a> <b>: a / b with two decimals ("-" when b is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
# field <key> <line of key=value figures>: the value.
field() { tr ' ' '\n' <<< "$2" | sed -n "s/^$1=//p"; }

# viewers_client: the path of qel_viewers, <build>/bench/qel_viewers when the
# build has it, else compiled here from bench/viewers.cpp (builds made before
# it existed).
viewers_client() {
    if [ -x "$build/bench/qel_viewers" ]; then
        echo "$build/bench/qel_viewers"
        return
    fi
    [ -x "$work/qel_viewers" ] ||
        c++ -std=c++17 -O2 -pthread -I"$here/.." -o "$work/qel_viewers" "$here/viewers.cpp"
    echo "$work/qel_viewers"
}

# Steal time (processor time the host gave to others) since steal_start, on
# the processors this script may run on: a shared virtual machine's rates
# fall with it.
steal_ticks() {
    local cpus
    cpus=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
    awk -v want="$cpus" '
        BEGIN { n = split(want, parts, ","); for (i = 1; i <= n; i++) {
                    m = split(parts[i], r, "-"); hi = m > 1 ? r[2] : r[1];
                    for (c = r[1]; c <= hi; c++) ok["cpu" c] = 1 } }
        ($1 in ok) { t += $9 }
        END { print t + 0 }' /proc/stat
}
steal_start=$(steal_ticks)
clock_start=$(date +%s.%N)
steal_report() {
    awk -v a="$steal_start" -v b="$(steal_ticks)" -v t0="$clock_start" -v t1="$(date +%s.%N)" \
        -v hz="$(getconf CLK_TCK)" -v cpus="$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)" \
        'BEGIN { printf "processors %s; steal (given by the host to others): %.2f processors on average\n",
                 cpus, (b - a) / hz / (t1 - t0) }'
}
