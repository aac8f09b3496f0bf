#!/usr/bin/env bash
# Builds scripts/windows/concurrent-send.c with mingw-w64 and runs it under
# Wine with one sending thread, two at once and two taking turns, in a network
# namespace and Wine prefix of its own (see the program for what it shows).
#
#   scripts/windows/concurrent-send.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QEL_IN_NETNS:-}" ]; then
    QEL_IN_NETNS=1 exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
source "$here/../../tests/windows/wine-lib.sh"
work=$(mktemp -d)
trap 'stop_wine; rm -rf "$work"' EXIT
x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -static "$here/concurrent-send.c" \
    -o "$work/concurrent-send.exe" -lws2_32
use_private_prefix "$work"
for senders in 1 2 "2 locked"; do
    # shellcheck disable=SC2086
    wine "$work/concurrent-send.exe" $senders || true
done
