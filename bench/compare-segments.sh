#!/usr/bin/env bash
# Compares the segment answers of two builds byte for byte: every segment of
# the test fixtures and of the given media, asked in order, out of order and
# again, by each build's segment_dump (bench/segment_dump.cpp).
#
#   bench/compare-segments.sh <segment_dump A> <segment_dump B> [media.mp4 ...]
#
# With no media given, the fixtures only. Exits non-zero at the first
# difference (in the bytes, the status or the Content-Length check).
set -euo pipefail
a=${1:?usage: compare-segments.sh <segment_dump A> <segment_dump B> [media ...]}
b=${2:?usage: compare-segments.sh <segment_dump A> <segment_dump B> [media ...]}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Orders for a file of <n> windows: in order, the first three shuffled,
# backwards, repeats, and one past the end (not found).
orders() {
    local n=$1 last=$(($1 - 1))
    seq -s, 0 "$last"
    echo "1,0,2,2,0,1"
    seq -s, "$last" -1 0
    echo "0,0,1,1,$last,$last,0"
    echo "$n,0,$n,1"
    if [ "$n" -gt 4 ]; then
        echo "3,7,3,$last,0,1,2,$((n / 2)),4"
    fi
}

# windows <dump> <file>: how many windows the file has (answers until 404).
windows() {
    local n=0
    while "$1" "$2" - "$n" 2>/dev/null | grep -q '^[0-9-]* 200 '; do
        n=$((n + 1))
        [ "$n" -lt 1000 ] || break
    done
    echo "$n"
}

files=("$here"/../tests/fixtures/*.mp4 "$@")
compared=0
for file in "${files[@]}"; do
    n=$(windows "$a" "$file")
    while read -r order; do
        rm -rf "$work/a" "$work/b"
        mkdir -p "$work/a" "$work/b"
        "$a" "$file" "$work/a" "$order" | awk '{ $4 = $5 = $6 = $7 = ""; print }' > "$work/a.txt" || true
        "$b" "$file" "$work/b" "$order" | awk '{ $4 = $5 = $6 = $7 = ""; print }' > "$work/b.txt" || true
        if ! cmp -s "$work/a.txt" "$work/b.txt" || ! diff -r -q "$work/a" "$work/b" > /dev/null; then
            echo "DIFFERENT: $file, order $order" >&2
            diff "$work/a.txt" "$work/b.txt" >&2 || true
            diff -r -q "$work/a" "$work/b" >&2 || true
            exit 1
        fi
        compared=$((compared + $(wc -l < "$work/a.txt")))
    done < <(orders "$((n > 3 ? n : 3))")
    echo "same: $(basename "$file") ($n windows)"
done
echo "all $compared answers identical"
