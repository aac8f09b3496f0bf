#!/usr/bin/env bash
# The Windows installer under Wine, silent, from the Linux side, in a network
# namespace and Wine prefix of its own. It is built here by
# scripts/windows/make-installer.sh from the programs of this build. For each
# way of installing in the table below:
#   - setup.exe /S ... exits 0; the install folder holds exactly the programs,
#     the readme, the notices and licences and the uninstaller; the Start-menu
#     entry, the uninstall key (version, publisher, uninstall commands) and,
#     if chosen, the Run value are in place; the firewall rules for the
#     private profile are asked of netsh if chosen (a recording netsh stands
#     in for Wine's, which keeps no rules);
#   - the console program started from the install folder answers
#     getSystemInfo with the installer's version, which its version resource
#     states too;
#   - uninstall.exe /S ends the running program and leaves nothing: no
#     folder, shortcut, uninstall key, Run value, and the rules are deleted.
#
#   installer_test.sh <QelMediaServer.exe> <qelmediaserver-console.exe>
#       <ProductInfo.nsh> <third-party VERSIONS> <netsh_recorder.exe>
#
# Exit code 77 (skipped) when a needed tool is missing. Every wait is bounded.
set -euo pipefail

tray_exe=$1
console_exe=$2
product_info=$3
library_versions=$4
netsh_recorder=$5

source "$(dirname "$0")/wine-lib.sh"

for tool in wine wineserver makensis zip curl python3 strings unshare ip; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
enter_network_namespace "$@"

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-windows-installer.XXXXXX")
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
    exit 1
}

"$repo_root/scripts/windows/make-installer.sh" "$work/dist" "$tray_exe" "$console_exe" \
    "$product_info" "$library_versions" || fail "the installer was not built"
version=$(sed -n 's/^!define VERSION "\(.*\)"$/\1/p' "$product_info")
setup="$work/dist/QelMediaServer-$version-setup.exe"
[ -f "$setup" ] || fail "no $setup"

use_private_prefix "$work"
# The recording netsh replaces the prefix's own (a hard link to the shared
# prefix's file: removed first, never written through).
system32="$WINEPREFIX/drive_c/windows/system32"
rm -f "$system32/netsh.exe"
cp "$netsh_recorder" "$system32/netsh.exe"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;netsh.exe=n"
netsh_log="$work/netsh.log"
export QEL_NETSH_LOG
QEL_NETSH_LOG=$(windows_path "$netsh_log")

readonly kUninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QelMediaServer'
readonly kRunKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
readonly kShortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/QelMediaServer.lnk"
readonly kInstalledFiles="QelMediaServer.exe
README.txt
THIRD-PARTY-NOTICES.txt
licenses/LGPL-2.1.txt
licenses/hls.js-LICENSE.txt
qelmediaserver-console.exe
uninstall.exe"

# reg_value <key> <name>: the value's data; fails when it is not there.
reg_value() {
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        awk -v name="$2" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print; found = 1 }
                          END { exit !found }'
}

# The Linux path of a C: path.
linux_path() {
    local rest=${1#C:\\}
    printf '%s/drive_c/%s' "$WINEPREFIX" "${rest//\\//}"
}

# check_installed <Windows install folder> <startup 0|1> <firewall 0|1>
check_installed() {
    local folder=$1 startup=$2 firewall=$3
    local dir
    dir=$(linux_path "$folder")
    [ -d "$dir" ] || fail "no install folder $folder"
    local files
    files=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    [ "$files" = "$(LC_ALL=C sort <<< "$kInstalledFiles")" ] ||
        fail "installed files differ: $files"
    grep -q "8064/web/" "$dir/README.txt" || fail "the readme gives no page address"
    grep -q "Version $version" "$dir/README.txt" || fail "the readme does not state $version"
    [ -f "$kShortcut" ] || fail "no Start-menu entry"

    local name expected actual
    while IFS='|' read -r name expected; do
        actual=$(reg_value "$kUninstallKey" "$name") || fail "uninstall key: no $name"
        [ "$actual" = "$expected" ] || fail "uninstall key: $name is '$actual', not '$expected'"
    done <<TABLE
DisplayName|QelMediaServer
DisplayVersion|$version
Publisher|QelMediaServer maintainers
DisplayIcon|$folder\\QelMediaServer.exe,0
InstallLocation|$folder
UninstallString|"$folder\\uninstall.exe"
QuietUninstallString|"$folder\\uninstall.exe" /S
TABLE

    if [ "$startup" = 1 ]; then
        actual=$(reg_value "$kRunKey" QelMediaServer) || fail "no Run value"
        [ "$actual" = "\"$folder\\QelMediaServer.exe\"" ] || fail "Run value: $actual"
    elif reg_value "$kRunKey" QelMediaServer >/dev/null; then
        fail "a Run value though start at login was not chosen"
    fi

    local rules
    rules=$(grep -c '^advfirewall firewall add rule' "$netsh_log" || true)
    if [ "$firewall" = 1 ]; then
        [ "$rules" = 2 ] || fail "$rules firewall rules added, not 2: $(cat "$netsh_log")"
        for exe in QelMediaServer.exe qelmediaserver-console.exe; do
            grep -qxF "advfirewall firewall add rule name=QelMediaServer dir=in action=allow program=$folder\\$exe enable=yes profile=private" \
                "$netsh_log" || fail "no private-profile rule for $exe: $(cat "$netsh_log")"
        done
    else
        [ "$rules" = 0 ] || fail "firewall rules added without consent: $(cat "$netsh_log")"
    fi
}

# The console program from the install folder: getSystemInfo gives the
# installer's version, as does the program's version resource.
check_installed_program_runs() {
    local folder=$1
    local exe
    exe="$(linux_path "$folder")/qelmediaserver-console.exe"
    for field in FileVersion ProductVersion; do
        strings -el "$exe" | grep -A1 -x "$field" | tail -1 | grep -qx "$version" ||
            fail "the version resource's $field is not $version"
    done
    wine "$folder\\qelmediaserver-console.exe" > "$work/server.log" 2>&1 &
    server_pid=$!
    local info=
    for _ in $(seq 1 240); do
        info=$(curl -sf --max-time 5 http://127.0.0.1:8064/system/getSystemInfo) && break
        kill -0 "$server_pid" 2>/dev/null || fail "the installed program ended: $(cat "$work/server.log")"
        sleep 0.5
    done
    [ -n "$info" ] || fail "the installed program did not answer within 120 s"
    python3 -c 'import json, sys; assert json.loads(sys.argv[1])["appVersion"] == sys.argv[2]' \
        "$info" "$version" || fail "getSystemInfo: $info, not version $version"
}

# uninstall <Windows install folder>: silent; it copies itself to a temporary
# folder and removes the original, so the end is awaited by what it leaves.
uninstall() {
    local folder=$1 dir
    dir=$(linux_path "$folder")
    wine "$folder\\uninstall.exe" /S || fail "the uninstaller failed"
    for _ in $(seq 1 120); do
        [ -e "$dir" ] || break
        sleep 0.5
    done
    [ ! -e "$dir" ] && return 0
    fail "the install folder is still there: $(cd "$dir" && find .)"
}

check_nothing_left() {
    [ ! -e "$kShortcut" ] || fail "the Start-menu entry is still there"
    wine reg query "$kUninstallKey" >/dev/null 2>&1 && fail "the uninstall key is still there"
    reg_value "$kRunKey" QelMediaServer >/dev/null && fail "the Run value is still there"
    grep -qx 'advfirewall firewall delete rule name=QelMediaServer' "$netsh_log" ||
        fail "the firewall rules were not deleted: $(cat "$netsh_log")"
    if [ -n "$server_pid" ]; then
        for _ in $(seq 1 40); do
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.25
        done
        kill -0 "$server_pid" 2>/dev/null && fail "the running program was not ended"
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
    return 0
}

# What is chosen | setup.exe's options | install folder | start at login | firewall rule
while IFS='|' read -r what options folder startup firewall; do
    echo "== $what"
    : > "$netsh_log"
    # shellcheck disable=SC2086  # the options are words
    wine "$setup" $options || fail "$what: setup.exe exited with $?"
    check_installed "$folder" "$startup" "$firewall"
    check_installed_program_runs "$folder"
    : > "$netsh_log"
    uninstall "$folder"
    check_nothing_left
    echo "ok: $what"
done <<'CASES'
defaults and start at login|/S /STARTUP=1|C:\Program Files\QelMediaServer|1|1
neither option, own folder|/S /STARTUP=0 /FIREWALL=0 /D=C:\Apps\QelMediaServer|C:\Apps\QelMediaServer|0|0
CASES
echo "PASS"
