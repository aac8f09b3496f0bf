#!/usr/bin/env bash
# Desktop tests of qelmediaserver-tray on a virtual X display (Xvfb) with a real
# XEmbed system tray (trayer), driven with xdotool like a user would.
#
#   tray_test.sh <qelmediaserver-tray binary> <artifact dir> <case>
#
# Cases:
#   session     icon in the tray, notification, HTTP served, About box opened
#               from the menu and closed with Escape, "update" opening the
#               product page, "web page" opening the server's /web/ page (which
#               the server serves), "exit" ending with code 0 and removing the
#               icon; screenshots of the tooltip, the About box and the open
#               menu are saved to the artifact dir.
#   signals     SIGTERM and SIGINT each end the program with code 0 and remove
#               the icon; the icon is drawn both with the icon files next to
#               the program and, in a copy without them, from the built-in one;
#               SIGINT comes while the About box is open.
#   no-display  without an X display the program ends at once with code 0 and
#               says why.
#   port-taken  with TCP 8064 held by another program (in a network namespace
#               of its own), the program shows an error dialog saying so and no
#               tray icon; closing it ends the program with code 1, and the
#               running line never comes. A screenshot of the dialog is saved.
#
# Exit code 77 (skipped) when a needed tool is missing. Every wait is bounded,
# and only the processes started here are stopped, by their ids.
set -euo pipefail

tray_binary=$1
artifact_dir=$2
test_case=$3

readonly kRunningLine="QelMediaServer is running"
readonly kAboutCaption="关于 QelMediaServer"
readonly kHttpUrl="http://127.0.0.1:8064/system/getSystemInfo"
readonly kWebPageUrl="http://127.0.0.1:8064/web/"

# The port-taken case holds 8064 in a network namespace of its own, so that
# nothing else on the machine is in its way (the X display starts inside it).
if [ "$test_case" = port-taken ] && [ -z "${QEL_IN_NETNS:-}" ]; then
    if ! unshare -n true 2>/dev/null; then
        echo "SKIP: cannot create a network namespace"
        exit 77
    fi
    QEL_IN_NETNS=1 exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

# The session case talks to a notification daemon on a private session bus.
if [ "$test_case" = session ] && [ -z "${QEL_TRAY_PRIVATE_BUS:-}" ] &&
    command -v dbus-run-session >/dev/null 2>&1; then
    QEL_TRAY_PRIVATE_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

fail() {
    echo "FAIL: $*" >&2
    if [ -n "$our_display" ] && command -v import >/dev/null 2>&1; then
        mkdir -p "$artifact_dir"
        import -window root "$artifact_dir/failure-$test_case.png" 2>/dev/null &&
            echo "screen at the failure: $artifact_dir/failure-$test_case.png" >&2
    fi
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

need() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
}

# wait_for <seconds> <command...>: polls the command every 0.1 s until it succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

work=$(mktemp -d)
started_pids=()
our_display=  # the Xvfb display once started
rm -f "$artifact_dir/failure-$test_case.png"

all_started_ended() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill -0 "$pid" 2>/dev/null && return 1
    done
    return 0
}

# Stops the processes this script started, newest first (SIGTERM, then SIGKILL
# for any still there after 10 s), and waits for them.
cleanup() {
    local i pid
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        kill "${started_pids[i]}" 2>/dev/null || true
    done
    if ! wait_for 10 all_started_ended; then
        for pid in "${started_pids[@]}"; do
            kill -KILL "$pid" 2>/dev/null || true
        done
    fi
    for pid in "${started_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A private desktop: own home and XDG folders, so that nothing of the machine's
# user settings is read, and a URL handler that only records what it is given
# (no real browser can be started by "update").
prepare_environment() {
    mkdir -p "$work/home" "$work/config" "$work/data/applications" "$work/cache" \
        "$work/runtime" "$work/system-data"
    chmod 700 "$work/runtime"
    # The system's shared data minus its applications folder: GTK still finds
    # the MIME database, icons and themes, GIO finds no real browser.
    local shared
    for shared in mime icons themes glib-2.0; do
        [ -e "/usr/share/$shared" ] && ln -s "/usr/share/$shared" "$work/system-data/$shared"
    done
    cat >"$work/record-url" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened-urls"
EOF
    chmod +x "$work/record-url"
    cat >"$work/data/applications/qel-test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=URL recorder
Exec=$work/record-url %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
EOF
    cat >"$work/config/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=qel-test-browser.desktop
x-scheme-handler/https=qel-test-browser.desktop
EOF
    export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
    export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
    export XDG_DATA_DIRS="$work/system-data" XDG_CONFIG_DIRS="$work/config"
    export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
    unset WAYLAND_DISPLAY
}

# The display keeps running between clients (-noreset): by default the server
# starts over whenever its last client leaves, and a client that comes in the
# meantime cannot connect.
start_display() {
    Xvfb -displayfd 3 -screen 0 480x300x24 -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    started_pids+=($!)
    wait_for 20 grep -q '[0-9]' "$work/display" || fail "Xvfb did not start"
    our_display=":$(head -n 1 "$work/display")"
    export DISPLAY=$our_display
    # trayer gives up at once when it cannot connect: the display must answer
    # a client first.
    wait_for 20 display_answers || fail "Xvfb does not answer on $our_display"
}

display_answers() {
    xprop -root -display "$our_display" >/dev/null 2>&1
}

start_tray_host() {
    # At the bottom edge, so that notifications (top right) never cover the icon.
    trayer --edge bottom --align right --widthtype request --height 32 --SetDockType false \
        --transparent false --tint 0xd8d8d8 >"$work/trayer.log" 2>&1 &
    started_pids+=($!)
    wait_for 20 find_panel || fail "trayer did not show its panel"
}

find_panel() {
    panel=$(xdotool search --onlyvisible --class '^trayer$' 2>/dev/null | head -n 1)
    [ -n "$panel" ]
}

# The session bus of dbus-run-session gets a notification daemon and a
# monitor that records the notifications sent.
start_notification_service() {
    notification_checked=false
    [ -n "${QEL_TRAY_PRIVATE_BUS:-}" ] || return 0
    local daemon=/usr/lib/notification-daemon/notification-daemon
    [ -x "$daemon" ] && command -v dbus-monitor >/dev/null 2>&1 || return 0
    dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" \
        >"$work/notify-calls.txt" 2>/dev/null &
    started_pids+=($!)
    "$daemon" >"$work/notification-daemon.log" 2>&1 &
    notification_daemon_pid=$!
    started_pids+=("$notification_daemon_pid")
    wait_for 10 notification_service_present || fail "the notification daemon did not start"
    notification_checked=true
}

notification_service_present() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null |
        grep -q true
}

start_tray() {
    "$tray_binary" >"$work/tray.log" 2>&1 &
    tray_pid=$!
    started_pids+=("$tray_pid")
    wait_for 20 find_icon || fail "the tray icon did not appear"
}

# The icon is the program's XEmbed plug window inside trayer's panel.
find_icon() {
    icon=$(xwininfo -tree -id "$panel" 2>/dev/null |
        awk '/"qelmediaserver-tray"/ && $1 ~ /^0x/ { print $1; exit }')
    [ -n "$icon" ]
}

icon_gone() { ! find_icon; }

# on_screen <window>: true when the window lies on the screen and is larger than
# GTK's 10x10 helper windows (which are mapped at -100,-100).
on_screen() {
    local WINDOW X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)" || return 1
    [ "${X:--1}" -ge 0 ] && [ "${Y:--1}" -ge 0 ] && [ "${WIDTH:-0}" -gt 10 ]
}

# find_popup <type>: a visible, on-screen top-level window of the program with
# the given _NET_WM_WINDOW_TYPE (POPUP_MENU for the tray menu, TOOLTIP for the
# tooltip; GTK titles both after the application); its id goes to $popup.
find_popup() {
    local window
    popup=
    for window in $(xdotool search --onlyvisible --maxdepth 1 --name '^QelMediaServer$' \
        2>/dev/null); do
        if on_screen "$window" &&
            xprop -id "$window" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE_$1"; then
            popup=$window
            return 0
        fi
    done
    return 1
}

find_menu() { find_popup POPUP_MENU; }

menu_closed() { ! find_menu; }

find_about() {
    about=$(xdotool search --onlyvisible --maxdepth 1 --name "^$kAboutCaption\$" 2>/dev/null |
        head -n 1)
    [ -n "$about" ]
}

about_closed() { ! find_about; }

point_at_icon() {
    local WINDOW X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove --window "$icon" $((WIDTH / 2)) $((HEIGHT / 2))
}

# open_menu <mouse button>: clicks the centre of the tray icon.
open_menu() {
    point_at_icon
    xdotool click "$1"
    wait_for 10 find_menu || fail "no menu after clicking the icon with button $1"
    # Give GTK a moment to draw the menu before keys or screenshots reach it.
    sleep 0.3
}

# screenshot <name>: saves the whole virtual screen as <artifact dir>/<name>.png.
screenshot() {
    mkdir -p "$artifact_dir"
    import -window root "$artifact_dir/$1.png" || fail "screenshot $1 failed"
    echo "screenshot: $artifact_dir/$1.png"
}

# icon_drawn: the icon in the tray shows the program's blue picture (not an
# empty slot or GTK's "missing image"): its average colour is clearly blue.
icon_drawn() {
    local red green blue
    import -window "$icon" "$work/icon.png" 2>/dev/null || return 1
    read -r red green blue < <(convert "$work/icon.png" -resize '1x1!' \
        -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]\n' info:-) || return 1
    [ "$blue" -gt $((red + 40)) ] && [ "$blue" -gt $((green + 20)) ]
}

process_ended() { ! kill -0 "$tray_pid" 2>/dev/null; }

# expect_exit_code_0: the program ends by itself within 15 s with exit code 0.
expect_exit_code_0() {
    wait_for 15 process_ended || fail "the program did not end"
    local status=0
    wait "$tray_pid" || status=$?
    [ "$status" -eq 0 ] || fail "exit code $status, expected 0"
}

# True when the listener on TCP 8064 belongs to the program (and not to some
# other server on this machine).
tray_listens_on_http_port() {
    local inode fd
    # Listening sockets (state 0A) on local port 8064 (hex 1F80), by inode.
    for inode in $(awk '$2 ~ /:1F80$/ && $4 == "0A" { print $10 }' /proc/net/tcp /proc/net/tcp6); do
        for fd in /proc/"$tray_pid"/fd/*; do
            [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ] && return 0
        done
    done
    return 1
}

running_line_printed() { grep -qx "$kRunningLine" "$work/tray.log"; }

# urls_opened <n>: the URL handler has been started at least n times.
urls_opened() { [ -s "$work/opened-urls" ] && [ "$(wc -l <"$work/opened-urls")" -ge "$1" ]; }

case_session() {
    need Xvfb trayer xdotool xwininfo xprop import curl
    prepare_environment
    start_display
    start_tray_host
    start_notification_service
    start_tray
    wait_for 10 icon_drawn || fail "the tray icon does not show the program's picture"

    wait_for 10 running_line_printed || fail "\"$kRunningLine\" was not printed"
    if $notification_checked; then
        # The monitor prints the Notify call's strings: app name, icon, title, body.
        wait_for 10 grep -q "string \"$kRunningLine\"" "$work/notify-calls.txt" ||
            fail "no notification \"$kRunningLine\" was sent"
        grep -q 'string "QelMediaServer"' "$work/notify-calls.txt" ||
            fail "the notification is not titled QelMediaServer"
        # The icon file found next to the program is handed to the notification
        # (the PNG where no SVG loader is installed).
        grep -Eq "string \"$(dirname "$tray_binary")/qelmediaserver\.(svg|png)\"" \
            "$work/notify-calls.txt" || fail "the notification does not use the icon file"
        # The daemon keeps an icon of its own in the tray; stop it so that the
        # screenshots show the program's icon alone.
        kill "$notification_daemon_pid"
        wait "$notification_daemon_pid" 2>/dev/null || true
    else
        echo "note: no private session bus or notification daemon; notification not checked"
    fi

    wait_for 10 tray_listens_on_http_port || fail "the program does not listen on TCP 8064"
    local status
    status=$(curl -s -o "$work/system-info.json" -w '%{http_code}' --max-time 10 "$kHttpUrl") ||
        fail "the server does not answer HTTP on port 8064"
    [ "$status" = 200 ] || fail "getSystemInfo answered $status"

    # Hovering the icon shows its tooltip.
    point_at_icon
    wait_for 10 find_popup TOOLTIP || fail "no tooltip when pointing at the icon"
    sleep 0.3
    screenshot tray-tooltip

    # The About box: last menu entry, closed with Escape.
    open_menu 1
    xdotool key End Return
    wait_for 10 find_about || fail "the About box did not open"
    wait_for 5 menu_closed || fail "the menu stayed open"
    sleep 0.3
    screenshot tray-about
    timeout 10 xdotool windowfocus --sync "$about" key Escape || fail "could not focus the About box"
    wait_for 10 about_closed || fail "Escape did not close the About box"

    # "update" (first entry, right click) opens the product page.
    open_menu 3
    xdotool key Home Return
    wait_for 10 urls_opened 1 || fail "\"update\" opened no URL"
    [ "$(cat "$work/opened-urls")" = "$kWebPageUrl" ] ||
        fail "\"update\" opened $(cat "$work/opened-urls"), expected $kWebPageUrl"
    process_ended && fail "the program ended after \"update\""

    # "web page" (third entry) opens the server's page, which the server serves.
    open_menu 1
    xdotool key Home Down Down
    sleep 0.3
    screenshot tray-menu-web-page
    xdotool key Return
    wait_for 10 urls_opened 2 || fail "\"web page\" opened no URL"
    [ "$(sed -n 2p "$work/opened-urls")" = "$kWebPageUrl" ] ||
        fail "\"web page\" opened $(sed -n 2p "$work/opened-urls"), expected $kWebPageUrl"
    process_ended && fail "the program ended after \"web page\""
    curl -s -o "$work/web-page.html" --max-time 10 "$kWebPageUrl" &&
        grep -q '<title>QelMediaServer</title>' "$work/web-page.html" ||
        fail "the server does not serve the page at $kWebPageUrl"

    # "exit" (second entry): screenshot with it highlighted, then choose it.
    open_menu 1
    xdotool key Home Down
    sleep 0.3
    screenshot tray-menu
    xdotool key Return
    expect_exit_code_0
    wait_for 10 icon_gone || fail "the tray icon is still there after exit"
    echo "PASS: session"
}

case_signals() {
    need Xvfb trayer xdotool xwininfo xprop import convert
    prepare_environment
    start_display
    start_tray_host
    # The second run uses a copy of the program without icon files beside it:
    # it falls back to the icon compiled into it.
    mkdir -p "$work/bin"
    cp "$tray_binary" "$work/bin/"
    local binaries=("$tray_binary" "$work/bin/$(basename "$tray_binary")")
    local signals=(TERM INT) i
    for i in 0 1; do
        local signal=${signals[i]}
        tray_binary=${binaries[i]}
        start_tray
        wait_for 10 icon_drawn || fail "the tray icon of $tray_binary shows no picture"
        wait_for 10 running_line_printed || fail "\"$kRunningLine\" was not printed"
        if [ "$signal" = INT ]; then
            # Ending with a window open: the About box goes with the program.
            open_menu 1
            xdotool key End Return
            wait_for 10 find_about || fail "the About box did not open"
        fi
        kill "-$signal" "$tray_pid"
        expect_exit_code_0
        wait_for 10 icon_gone || fail "the tray icon is still there after SIG$signal"
        echo "SIG$signal: exit code 0, icon removed ($tray_binary)"
    done
    echo "PASS: signals"
}

case_no_display() {
    prepare_environment
    unset DISPLAY
    local status=0
    timeout 20 "$tray_binary" >"$work/tray.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "exit code $status without a display, expected 0"
    grep -qx "Cannot open the display." "$work/tray.log" || fail "no message about the display"
    echo "PASS: no-display"
}

# find_failure_dialog: the program's error dialog, a visible top-level window
# titled QelMediaServer of type DIALOG; its id goes to $dialog.
find_failure_dialog() {
    find_popup DIALOG && dialog=$popup
}

case_port_taken() {
    need Xvfb trayer xdotool xwininfo xprop import python3
    prepare_environment
    # Another program holds TCP 8064 (as the server binds it: any address).
    python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("0.0.0.0", 8064))
s.listen(1)
print("held", flush=True)
time.sleep(120)
' >"$work/holder.log" 2>&1 &
    started_pids+=($!)
    wait_for 10 grep -q held "$work/holder.log" || fail "could not hold TCP 8064"
    start_display
    start_tray_host
    "$tray_binary" >"$work/tray.log" 2>&1 &
    tray_pid=$!
    started_pids+=("$tray_pid")
    wait_for 20 find_failure_dialog || fail "no error dialog"
    sleep 0.5
    screenshot tray-port-taken
    find_icon && fail "a tray icon appeared although the server did not start"
    grep -qx "QelMediaServer cannot start: port 8064 is in use by another program" \
        "$work/tray.log" || fail "the reason was not printed"
    process_ended && fail "the program ended before the dialog was closed"
    timeout 10 xdotool windowfocus --sync "$dialog" key Return || fail "could not focus the dialog"
    wait_for 15 process_ended || fail "the program did not end after the dialog"
    local status=0
    wait "$tray_pid" || status=$?
    [ "$status" -eq 1 ] || fail "exit code $status, expected 1"
    running_line_printed && fail "\"$kRunningLine\" was printed"
    echo "PASS: port-taken"
}

case "$test_case" in
session) case_session ;;
signals) case_signals ;;
no-display) case_no_display ;;
port-taken) case_port_taken ;;
*)
    echo "unknown case $test_case" >&2
    exit 2
    ;;
esac
