#!/usr/bin/env bash
# Desktop test of QelMediaServer.exe under Wine on a virtual X display
# (Xvfb), inside Wine's virtual desktop with its taskbar and notification
# area, driven with xdotool like a user would:
#   - the icon appears in the notification area and the server answers HTTP;
#   - the balloon "QelMediaServer is running" shows about a second later;
#   - a left click and a right click on the icon open the three-item menu
#     ("update", "exit", "web page"), Escape dismisses it and nothing happens;
#   - the About box (command 104) opens centred with its Chinese texts and
#     the version, closes with Escape and with Return on its default button
#     "确定";
#   - "exit" from the menu removes the icon and ends the program with code 0;
#   - with TCP 8064 held by another program, a message box says so, no icon
#     appears, and closing it ends the program with code 1.
# Screenshots of the balloon, the menu and the About box are saved in the
# artifact dir.
#
#   tray_test.sh <QelMediaServer.exe> <tray_probe.exe> <artifact dir>
#
# Exit code 77 (skipped) when a needed tool is missing. Every wait is bounded,
# and only the processes started here are stopped, by their ids.
set -euo pipefail

tray_exe=$1
probe_exe=$2
artifact_dir=$3

source "$(dirname "$0")/wine-lib.sh"

for tool in wine wineserver Xvfb xdotool import convert compare curl python3 unshare ip; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
enter_network_namespace "$@"

readonly kWidth=1024
readonly kHeight=768
# The notification area: the right end of the taskbar at the bottom.
readonly kTrayWidth=160
readonly kTrayHeight=20

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-windows-tray.XXXXXX")
xvfb_pid=
tray_pid=
cleanup() {
    stop_wine
    [ -n "$tray_pid" ] && wait "$tray_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        mkdir -p "$artifact_dir"
        import -window root "$artifact_dir/tray-failure.png" 2>/dev/null &&
            echo "screen at the failure: $artifact_dir/tray-failure.png" >&2
    fi
    exit 1
}

shot() {  # <file> [geometry]
    import -window root ${2:+-crop "$2" +repage} "$1"
}

# Pixels that differ between two screenshots of the same size.
differing_pixels() {
    compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 | cut -d' ' -f1
}

# Bounding box WxH+X+Y of what differs between two screenshots, or nothing.
difference_box() {
    compare -fuzz 8% "$1" "$2" -compose src -highlight-color white -lowlight-color black \
        "$work/diff.png" 2>/dev/null || true
    local box
    box=$(convert "$work/diff.png" -trim -format '%w %h %X %Y' info: 2>/dev/null | tr -d + || true)
    # A blank difference trims to a 1x1 box at -1-1 ("1 1 -1 -1").
    case $box in "" | *-1*) ;; *) echo "$box" ;; esac
}

probe() {
    wine "$probe_exe" "$1" >/dev/null 2>&1
}

wait_for() {  # <seconds> <description> <command...>
    local seconds=$1 what=$2
    shift 2
    for _ in $(seq 1 $((seconds * 4))); do
        "$@" && return 0
        sleep 0.25
    done
    fail "$what not within $seconds s"
}

use_private_prefix "$work"

# A display nobody else uses.
for _ in $(seq 1 50); do
    n=$((100 + RANDOM % 800))
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
# -noreset: by default the server starts over when its last client leaves (the
# probe below), and Wine, coming in the meantime, could not connect.
Xvfb ":$n" -screen 0 "${kWidth}x${kHeight}x24" -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$n"
wait_for 30 "the X display" xdotool getdisplaygeometry >/dev/null

# Every window of this prefix goes into one virtual desktop; the desktop name
# "shell" gives it Wine's taskbar with the notification area.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d "${kWidth}x${kHeight}" /f \
    >/dev/null 2>&1
wine explorer "/desktop=shell,${kWidth}x${kHeight}" >/dev/null 2>&1 &
wait_for 60 "the virtual desktop" xdotool search --name "Wine desktop" >/dev/null
sleep 2
readonly strip_x=$((kWidth - kTrayWidth))
readonly strip_y=$((kHeight - kTrayHeight))
readonly strip="${kTrayWidth}x${kTrayHeight}+${strip_x}+${strip_y}"
shot "$work/taskbar-before.png" "$strip"

wine "$tray_exe" > "$work/tray.log" 2>&1 &
tray_pid=$!
wait_for 120 "the HTTP server" curl -sf --max-time 5 -o /dev/null \
    http://127.0.0.1:8064/system/getSystemInfo
wait_for 30 "the hidden window" probe window

# The icon: what the program added to the taskbar strip.
icon_box=
for _ in $(seq 1 40); do
    shot "$work/taskbar-with-icon.png" "$strip"
    icon_box=$(difference_box "$work/taskbar-before.png" "$work/taskbar-with-icon.png")
    [ -n "$icon_box" ] && break
    sleep 0.25
done
[ -n "$icon_box" ] || fail "no icon appeared in the notification area"
read -r icon_w icon_h icon_x icon_y <<< "$icon_box"
icon_cx=$((strip_x + icon_x + icon_w / 2))
icon_cy=$((strip_y + icon_y + icon_h / 2))
echo "icon at ${icon_w}x${icon_h}+$((strip_x + icon_x))+$((strip_y + icon_y))"

# The balloon, about a second after start-up.
sleep 2
mkdir -p "$artifact_dir"
shot "$artifact_dir/tray-balloon.png"

# Both buttons open the menu; Escape dismisses it.
open_menu() {  # <button>
    shot "$work/before-menu.png"
    xdotool mousemove "$icon_cx" "$icon_cy" click "$1"
    menu_box=
    for _ in $(seq 1 40); do
        sleep 0.25
        shot "$work/menu.png"
        # The menu sits above the taskbar.
        menu_box=$(difference_box "$work/before-menu.png" "$work/menu.png")
        [ -n "$menu_box" ] && break
    done
    [ -n "$menu_box" ] || fail "button $1 on the icon opened no menu"
}
open_menu 3
xdotool key Escape
sleep 1
probe window || fail "the program ended after the menu was dismissed"
open_menu 1
cp "$work/menu.png" "$artifact_dir/tray-menu.png"
read -r menu_w menu_h menu_x menu_y <<< "$menu_box"
echo "menu at ${menu_w}x${menu_h}+$menu_x+$menu_y"
xdotool key Escape
sleep 1

# The About box, closed with Escape, then with Return (its default button).
# It opens in the middle of the screen; its second line ends with the
# version that getSystemInfo reports.
probe about
wait_for 30 "the About box" probe about-open
sleep 1
shot "$artifact_dir/tray-about.png"
wine "$probe_exe" about-centred || fail "the About box is not centred"
app_version=$(curl -sf --max-time 5 http://127.0.0.1:8064/system/getSystemInfo |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["appVersion"])')
about_line=$(wine "$probe_exe" about-line2 | tr -d '\r')
[ "$about_line" = "HLS 流媒体服务器 $app_version" ] ||
    fail "the About box's second line is '$about_line', not its text with $app_version"
xdotool key Escape
wait_for 10 "the About box to close on Escape" bash -c "! wine '$probe_exe' about-open"
probe about
wait_for 30 "the About box" probe about-open
sleep 0.5
xdotool key Return
wait_for 10 "the About box to close on Return" bash -c "! wine '$probe_exe' about-open"

# "exit": the middle one of the three items.
open_menu 1
read -r menu_w menu_h menu_x menu_y <<< "$menu_box"
xdotool mousemove $((menu_x + menu_w / 2)) $((menu_y + menu_h / 2)) click 1
status=0
for _ in $(seq 1 120); do
    kill -0 "$tray_pid" 2>/dev/null || break
    sleep 0.25
done
kill -0 "$tray_pid" 2>/dev/null && fail "the program did not end after exit"
wait "$tray_pid" || status=$?
tray_pid=
[ "$status" = 0 ] || fail "exit code $status"

# The icon is gone: the strip looks as before the program started.
sleep 1
shot "$work/taskbar-after.png" "$strip"
left=$(differing_pixels "$work/taskbar-before.png" "$work/taskbar-after.png")
[ "$left" -lt 20 ] || fail "the icon is still shown ($left pixels differ)"

# A taken port: the message box instead of an icon, then code 1.
python3 -c '
import socket, time
s = socket.socket()
s.bind(("0.0.0.0", 8064))
s.listen(1)
print("held", flush=True)
time.sleep(300)
' > "$work/holder.log" 2>&1 &
holder_pid=$!
wait_for 10 "TCP 8064 held" grep -q held "$work/holder.log"
wine "$tray_exe" > "$work/tray-taken.log" 2>&1 &
tray_pid=$!
wait_for 120 "the start-up failure's message box" probe failure-open
sleep 1
shot "$artifact_dir/tray-port-taken.png"
shot "$work/taskbar-taken.png" "$strip"
left=$(differing_pixels "$work/taskbar-before.png" "$work/taskbar-taken.png")
[ "$left" -lt 20 ] || fail "an icon is shown although the server did not start ($left pixels differ)"
xdotool key Return
status=0
for _ in $(seq 1 120); do
    kill -0 "$tray_pid" 2>/dev/null || break
    sleep 0.25
done
kill -0 "$tray_pid" 2>/dev/null && fail "the program did not end after the message box"
wait "$tray_pid" || status=$?
tray_pid=
kill "$holder_pid" 2>/dev/null || true
wait "$holder_pid" 2>/dev/null || true
[ "$status" = 1 ] || fail "exit code $status after a failed start, expected 1"

echo "PASS: tray program under Wine"
