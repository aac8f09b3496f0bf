#!/usr/bin/env bash
# Black-box test of qelmediaserver-console.exe under Wine, from the Linux
# side, on its fixed ports in a network namespace of its own:
#   - getSystemInfo says "Windows" and port 8064;
#   - getDirectoryContent lists the drives, a fixture folder in Windows form
#     (backslash joins for folders, a slash before file names) and a folder
#     and file with Chinese and accented names;
#   - getMediaInfo of that file by its Windows path, then ffmpeg decodes every
#     segment of the playlist: the video and audio frames decoded equal the
#     source's packets;
#   - a second instance says that port 8064 is taken and exits with code 1;
#   - discovery answers the 34-byte {"port":"8064","system":"windows"};
#   - with a share in %APPDATA%\QelMediaServer\qelmediaserver.conf, the roots
#     are that share and nothing outside it is listed or opened.
#
#   console_test.sh <qelmediaserver-console.exe> <fixture dir> <artifact dir>
#
# Exit code 77 (skipped) when a needed tool is missing. Every wait is bounded.
set -euo pipefail

console_exe=$1
fixture_dir=$2
artifact_dir=$3

source "$(dirname "$0")/wine-lib.sh"

for tool in wine wineserver curl ffmpeg ffprobe python3 unshare ip; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
enter_network_namespace "$@"

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-windows-console.XXXXXX")
server_pid=
cleanup() {
    stop_wine
    if [ -n "$server_pid" ]; then
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- server output" >&2
    tail -n 20 "$work/server.log" >&2 || true
    exit 1
}

use_private_prefix "$work"

# The fixture folder: a Chinese-named subfolder holding an MP4 file whose
# name has Chinese and accented letters and a space.
readonly kFolder="视频"
readonly kFile="片段 café.mp4"
media="$work/media"
mkdir -p "$media/$kFolder" "$media/empty"
cp "$fixture_dir/h264_aac.mp4" "$media/$kFolder/$kFile"
cp "$fixture_dir/h264_aac.mp4" "$media/plain.mp4"
win_media=$(windows_path "$media")

# start_console <what>: the console program in the background, until it says
# it runs (at most 120 s); sets server_pid.
start_console() {
    wine "$console_exe" > "$work/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 1 240); do
        grep -q "QelMediaServer is running" "$work/server.log" 2>/dev/null && return 0
        kill -0 "$server_pid" 2>/dev/null || fail "$1 ended before it ran"
        sleep 0.5
    done
    fail "no running line within 120 s"
}

start_console "the server"

# A second instance beside it: one line on why, code 1, the first serves on.
status=0
timeout 120 wine "$console_exe" > "$work/second.log" 2>&1 || status=$?
[ "$status" = 1 ] || fail "a second instance ended with code $status, expected 1"
[ "$(tr -d '\r' < "$work/second.log")" = \
    "QelMediaServer cannot start: port 8064 is in use by another program" ] ||
    fail "a second instance said: $(cat "$work/second.log")"
echo "second instance: $(tr -d '\r' < "$work/second.log")"

base=http://127.0.0.1:8064
post() {
    curl -sS --max-time 60 -H 'Content-Type: application/json' --data-binary "$2" "$base$1"
}
json_path() {
    python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"
}

# System information.
info=$(curl -sS --max-time 60 "$base/system/getSystemInfo")
python3 - "$info" <<'PY' || fail "getSystemInfo: $info"
import json, sys
doc = json.loads(sys.argv[1])
assert list(doc) == ["appVersion", "uts", "listeningPort", "ip"], doc
uts = doc["uts"][0]
assert list(uts) == ["sysname", "nodename", "release", "version", "machine"], uts
assert uts["sysname"] == "Windows", uts
assert uts["release"].isdigit(), uts
assert uts["machine"] == "x86_64", uts
assert uts["nodename"], uts
major, minor = uts["version"].split(".")
assert major.isdigit() and minor.isdigit(), uts
assert doc["listeningPort"] == 8064 and doc["ip"] == [{"0": "localhost"}], doc
PY
echo "getSystemInfo: $info"

# Drives.
drives=$(post /system/getDirectoryContent '{"path":""}')
python3 - "$drives" <<'PY' || fail "drives: $drives"
import json, sys
doc = json.loads(sys.argv[1])
assert doc["status"] == 200
labels = [e["label"] for e in doc["data"]]
assert "C:\\" in labels and "Z:\\" in labels, labels
for e in doc["data"]:
    assert e["path"] == e["label"] and e["last"] is False and len(e["label"]) == 3, e
PY

# The fixture folder, then the Chinese-named folder inside it.
listing=$(post /system/getDirectoryContent "{\"path\":$(json_path "$win_media")}")
python3 - "$listing" "$win_media" "$kFolder" <<'PY' || fail "folder listing: $listing"
import json, sys
doc, root, folder = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
assert doc["data"] == [
    {"label": folder, "path": root + "\\" + folder, "last": False},
    {"label": "plain.mp4", "path": root + "/plain.mp4", "last": True},
], doc
PY
inner=$(post /system/getDirectoryContent "{\"path\":$(json_path "$win_media\\$kFolder")}")
file_path=$(python3 - "$inner" "$win_media\\$kFolder" "$kFile" <<'PY'
import json, sys
doc, folder, name = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
assert doc["data"] == [{"label": name, "path": folder + "/" + name, "last": True}], doc
print(doc["data"][0]["path"])
PY
) || fail "inner listing: $inner"

# Stream the file by the path the listing gave; decode every segment.
media_info=$(post /media/getMediaInfo "{\"path\":$(json_path "$file_path")}")
uri=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["data"][0]["uri"])' "$media_info") ||
    fail "getMediaInfo: $media_info"
playlist=$(curl -sS --max-time 60 "$uri")
[[ $playlist == '#EXTM3U'* ]] || fail "playlist: $playlist"
segments=$(echo "$playlist" | grep -v '^#' | tr -d '\r' | grep -c '\.ts$')
[ "$segments" -ge 1 ] || fail "no segments in $playlist"

count() {  # <input> <v|a> <frames|packets>
    ffprobe -v error "-count_$3" -select_streams "$2" -show_entries "stream=nb_read_$3" \
        -of csv=p=0 "$1" | awk 'NR == 1'
}
video=0
audio=0
for name in $(echo "$playlist" | grep -v '^#' | tr -d '\r'); do
    curl -sS --max-time 120 -o "$work/$name" "${uri%playlist.m3u8}$name" || fail "segment $name"
    ffmpeg -nostdin -v error -i "$work/$name" -f null - 2> "$work/decode.log" ||
        fail "ffmpeg cannot decode $name: $(cat "$work/decode.log")"
    [ -s "$work/decode.log" ] && fail "ffmpeg reports errors in $name: $(cat "$work/decode.log")"
    video=$((video + $(count "$work/$name" v frames)))
    audio=$((audio + $(count "$work/$name" a frames)))
done
# The source's packets: decoding the MP4 itself drops what its edit list hides.
source_video=$(count "$media/plain.mp4" v packets)
source_audio=$(count "$media/plain.mp4" a packets)
[ "$video" = "$source_video" ] || fail "video frames $video, source $source_video"
[ "$audio" = "$source_audio" ] || fail "audio frames $audio, source $source_audio"
mkdir -p "$artifact_dir"
cp "$work/0.ts" "$artifact_dir/console-0.ts"
echo "segments: $segments, video frames $video, audio frames $audio"

# Discovery: the exact 34-byte reply.
reply=$(python3 - <<'PY'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(30)
s.sendto(b"hello", ("127.0.0.1", 8065))
data, _ = s.recvfrom(200)
print(len(data), data.decode())
PY
) || fail "no discovery reply"
[ "$reply" = '34 {"port":"8064","system":"windows"}' ] || fail "discovery reply: $reply"
grep -q "from 127.0.0.1:UDP[0-9]* : hello" "$work/server.log" || fail "no discovery line"

# Shares: %APPDATA%\QelMediaServer\qelmediaserver.conf read at the next start.
kill "$server_pid" 2>/dev/null || true
stop_wine
wait "$server_pid" 2>/dev/null || true
appdata=$(WINEDEBUG=-all wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
[[ $appdata == [A-Za-z]:\\* ]] || fail "no APPDATA under Wine: '$appdata'"
config_dir=$(WINEDEBUG=-all winepath -u "$appdata" 2>/dev/null)/QelMediaServer
mkdir -p "$config_dir"
printf 'share = %s\\\r\nnot a setting\r\n' "$win_media\\$kFolder" > "$config_dir/qelmediaserver.conf"
stop_wine
start_console "the server with a share"
grep -q "qelmediaserver.conf:2: " "$work/server.log" || fail "the bad line is not reported"
roots=$(post /system/getDirectoryContent '{"path":""}')
python3 - "$roots" "$win_media\\$kFolder" <<'PY' || fail "roots with a share: $roots"
import json, sys
doc, share = json.loads(sys.argv[1]), sys.argv[2]
assert doc["data"] == [{"label": share, "path": share, "last": False}], doc
PY
for outside in "$win_media" "$win_media\\$kFolder\\.." "C:\\" "$win_media/plain.mp4"; do
    listing=$(post /system/getDirectoryContent "{\"path\":$(json_path "$outside")}")
    [ "$listing" = '{"status":200,"data":[]}' ] || fail "listed outside the share: $outside: $listing"
done
[ -z "$(post /media/getMediaInfo "{\"path\":$(json_path "$win_media/plain.mp4")}")" ] ||
    fail "getMediaInfo opened a file outside the share"
[ -n "$(post /media/getMediaInfo "{\"path\":$(json_path "$file_path")}")" ] ||
    fail "getMediaInfo did not open the share's file"
echo "shares: $roots"

echo "PASS: console program under Wine"
