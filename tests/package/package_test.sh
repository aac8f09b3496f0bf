#!/usr/bin/env bash
# Installs the two Debian packages in a fresh Debian 12 root and checks them
# under systemd, booted as PID 1 in namespaces of its own (mount, PID,
# network, UTS, IPC, cgroup): apt installs the server package alone with its
# dependencies (no GTK among them), the service starts as its own user and
# answers getSystemInfo on 127.0.0.1:8064 of the root's own loopback, serves a
# folder outside the (private) home folders, logs to the journal, stops on
# SIGTERM with exit code 0, restarts after a crash; then the tray package is
# added, and apt remove and purge clean up both. lintian checks both .debs
# (errors fail the test, warnings are listed).
#
#   tests/package/package_test.sh [--deb FILE --deb FILE] [--root-tar FILE] [--keep]
#
# --deb       the packages to test, qelmediaserver and qelmediaserver-tray
#             (default: build them with scripts/build-deb.sh)
# --root-tar  a tarball of a pristine debootstrap --variant=minbase bookworm
#             root (default: debootstrap one once, cached in
#             build/package-test/bookworm-minbase.tar)
# --keep      keep the work folder (/var/tmp/qel-package-test.*) for a look
#
# Needs root, debootstrap, lintian and access to a Debian mirror (the one of
# this machine's apt sources). Every wait is bounded; the root is booted and
# removed again whatever happens.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

debs=() root_tar="" keep=0
while [ $# -gt 0 ]; do
    case $1 in
        --deb) debs+=("$(realpath "$2")"); shift 2 ;;
        --root-tar) root_tar=$(realpath "$2"); shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "package_test: must run as root (namespaces, chroot)" >&2; exit 2; }

./scripts/install-deps.sh deb-test
if [ ${#debs[@]} -eq 0 ]; then
    ./scripts/build-deb.sh >/dev/null
    version=$(sed -nE 's/^project\(QelMediaServer VERSION ([^ ]+) .*/\1/p' CMakeLists.txt)
    for name in qelmediaserver qelmediaserver-tray; do
        debs+=("$repo/build/packages/${name}_${version}_$(dpkg --print-architecture).deb")
    done
fi
deb="" tray_deb=""  # the server's package and the tray's
for file in "${debs[@]}"; do
    [ -f "$file" ] || { echo "package_test: no package $file" >&2; exit 2; }
    case $(dpkg-deb -f "$file" Package) in
        qelmediaserver) deb=$file ;;
        qelmediaserver-tray) tray_deb=$file ;;
    esac
done
[ -n "$deb" ] && [ -n "$tray_deb" ] ||
    { echo "package_test: needs both qelmediaserver and qelmediaserver-tray packages" >&2; exit 2; }
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$tray_deb" Version)" = "$version" ] ||
    { echo "package_test: the two packages differ in version" >&2; exit 2; }

failures=0
ok() { printf 'ok   %s\n' "$*"; }
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...: passes when COMMAND (or function) succeeds
    local what=$1; shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}
absent() { ! "$@" >/dev/null 2>&1; }  # succeeds when the command fails
elapsed() { echo $(($(date +%s) - started)); }
started=$(date +%s)

# --- the pristine root: a given tarball, or our own debootstrap, made once
if [ -z "$root_tar" ]; then
    root_tar=$repo/build/package-test/bookworm-minbase.tar
    if [ ! -f "$root_tar" ]; then
        mirror=$(awk '/^URIs:/ { print $2; exit } /^deb / { for (i = 2; i <= NF; i++)
                     if ($i ~ /^https?:/) { print $i; exit } }' \
                     /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true)
        mirror=${mirror:-http://deb.debian.org/debian}
        echo "debootstrap --variant=minbase bookworm from $mirror (cached in $root_tar)"
        fresh=$(mktemp -d /var/tmp/qel-package-root.XXXXXX)
        debootstrap --variant=minbase bookworm "$fresh" "$mirror" >"$fresh.log" 2>&1 ||
            { tail -n 20 "$fresh.log"; rm -rf "$fresh"; exit 1; }
        chmod 755 "$fresh"  # mktemp made it private; it becomes the root's /
        mkdir -p "$(dirname "$root_tar")"
        tar --numeric-owner -cpf "$root_tar.new" -C "$fresh" . && mv "$root_tar.new" "$root_tar"
        rm -rf "$fresh" "$fresh.log"
    fi
fi

work=$(mktemp -d /var/tmp/qel-package-test.XXXXXX)
root=$work/root
cgroup_name=$(basename "$work")
container=""   # PID (on this machine) of the booted systemd
launcher=""    # PID of the unshare that started it

cgroup_dirs() {  # the cgroups the booted root lives in, by hierarchy
    if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
        echo "/sys/fs/cgroup/$cgroup_name"
    else
        echo "/sys/fs/cgroup/systemd/$cgroup_name"
        [ -d /sys/fs/cgroup/unified ] && echo "/sys/fs/cgroup/unified/$cgroup_name"
    fi
    return 0
}

cleanup() {
    set +e
    if [ -n "$launcher" ] && kill -0 "$launcher" 2>/dev/null; then
        [ -n "$container" ] && kill -KILL "$container" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$launcher" 2>/dev/null
        wait "$launcher" 2>/dev/null
    fi
    for dir in $(cgroup_dirs); do
        [ -d "$dir" ] && find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null
    done
    # Every mount lived in namespaces that are gone now; never delete through one.
    if [ $keep = 0 ] && ! grep -q " $work/" /proc/self/mountinfo; then
        rm -rf "$work"
    else
        echo "work folder kept: $work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "packages: $deb $tray_deb"
mkdir "$root"
tar --numeric-owner -xpf "$root_tar" -C "$root"
chmod 755 "$root"  # its / must be open to the service's user, whatever the tarball says
# Not in /tmp, which systemd empties at boot.
mkdir -p "$root/root/package" "$root/home/viewer/Videos" "$root/srv/media"
cp "$deb" "$tray_deb" "$root/root/package/"
# A user's video in a home folder as Debian 12 makes them (0700, the user's
# own), and one in a folder outside /home.
cp tests/fixtures/h264_aac.mp4 "$root/home/viewer/Videos/clip.mp4"
chown -R 1000:1000 "$root/home/viewer"
chmod 700 "$root/home/viewer"
cp tests/fixtures/h264_aac.mp4 "$root/srv/media/clip.mp4"
package_in_root=/root/package/$(basename "$deb")
tray_in_root=/root/package/$(basename "$tray_deb")

# --- 1. With this machine's network, in a chroot: systemd and curl, and the
#        package's dependencies downloaded (not installed) by apt.
# The root uses this machine's apt sources and the Acquire settings its
# mirror needs (proxy, validity), as the machine itself does.
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/sources.list"
for f in /etc/apt/apt.conf.d/*; do
    if [ -f "$f" ] && grep -qE '^[[:space:]]*Acquire::(Check-Valid-Until|Check-Date|https?::Proxy)' "$f"; then
        cp "$f" "$root/etc/apt/apt.conf.d/"
    fi
done
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"  # no daemons in the chroot
chmod 755 "$root/usr/sbin/policy-rc.d"
grep -qw localhost "$root/etc/hosts" 2>/dev/null || printf '127.0.0.1\tlocalhost\n' >>"$root/etc/hosts"

in_chroot() {
    unshare --mount --propagation private bash -c '
        root=$1; shift
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount --bind /etc/resolv.conf "$root/etc/resolv.conf"
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive "$@"' in_chroot "$root" "$@"
}
if ! in_chroot sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends \
        systemd curl && apt-get install -y -qq --download-only '$package_in_root' '$tray_in_root'" \
        >"$work/prepare.log" 2>&1; then
    tail -n 30 "$work/prepare.log"
    echo "package_test: preparing the root failed"
    exit 1
fi
rm -f "$root/usr/sbin/policy-rc.d"  # a real machine has none: package scripts act
echo "root prepared in $(elapsed) s"

# --- 2. systemd as PID 1 in namespaces of its own, on its own cgroup.
for dir in $(cgroup_dirs); do mkdir -p "$dir"; done
boot() {
    for dir in $(cgroup_dirs); do echo "$BASHPID" >"$dir/cgroup.procs"; done
    exec unshare --cgroup --fork --pid --mount --net --uts --ipc --propagation private \
        bash -c '
        set -e
        root=$1 unified=$2
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
        if [ "$unified" = 1 ]; then
            mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$root/sys/fs/cgroup"
        else
            mount -t tmpfs -o mode=755,nosuid,nodev,noexec tmpfs "$root/sys/fs/cgroup"
            mkdir "$root/sys/fs/cgroup/systemd"
            mount -t cgroup -o none,name=systemd,nosuid,nodev,noexec cgroup "$root/sys/fs/cgroup/systemd"
            if [ -d /sys/fs/cgroup/unified ]; then
                mkdir "$root/sys/fs/cgroup/unified"
                mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$root/sys/fs/cgroup/unified"
            fi
        fi
        mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
        for node in null zero full random urandom tty; do
            touch "$root/dev/$node"; mount --bind "/dev/$node" "$root/dev/$node"
        done
        mkdir "$root/dev/pts" "$root/dev/shm"
        mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
        ln -s pts/ptmx "$root/dev/ptmx"
        mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
        exec chroot "$root" /usr/bin/env -i container=qel-package-test \
            PATH=/usr/sbin:/usr/bin:/sbin:/bin /lib/systemd/systemd' \
        boot "$root" "$([ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ] && echo 1 || echo 0)"
}
boot >"$work/boot.log" 2>&1 &
launcher=$!
for _ in $(seq 100); do
    child=$(pgrep -P "$launcher" || true)
    if [ -n "$child" ] && [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ]; then
        container=$child
        break
    fi
    sleep 0.1
done
[ -n "$container" ] || { cat "$work/boot.log"; echo "package_test: systemd did not start"; exit 1; }

inside() {  # runs a command in the booted root
    nsenter -t "$container" -a -r -w /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
state=""
for _ in $(seq 120); do
    state=$(inside systemctl is-system-running 2>/dev/null || true)
    case $state in running|degraded) break ;; esac
    sleep 0.5
done
check "systemd runs as PID 1 of the root (state: $state)" \
    test "$state" = running -o "$state" = degraded
echo "booted in $(elapsed) s"

# --- 3. Install the server alone with apt (no network here: dependencies come
#        from the downloads of step 1).
installed() {  # the root's packages: their number and installed size in MB
    inside dpkg-query -W -f '${Installed-Size}\n' |
        awk '{ n++; kb += $1 } END { printf "%d %d\n", n, kb / 1024 }'
}
read -r packages_before size_before <<<"$(installed)"
if inside apt-get install -y "$package_in_root" >"$work/install.log" 2>&1; then
    ok "apt-get install ./$(basename "$deb") (with its dependencies)"
else
    tail -n 30 "$work/install.log"; fail "apt-get install ./$(basename "$deb")"
    exit 1
fi
server_files=(/usr/bin/qelmediaserver /lib/systemd/system/qelmediaserver.service
              /usr/share/man/man1/qelmediaserver.1.gz
              /usr/share/doc/qelmediaserver/README.md /usr/share/doc/qelmediaserver/copyright)
tray_files=(/usr/bin/qelmediaserver-tray
            /usr/share/applications/qelmediaserver-tray.desktop
            /usr/share/icons/hicolor/scalable/apps/qelmediaserver.svg
            /usr/share/icons/hicolor/48x48/apps/qelmediaserver.png
            /usr/share/man/man1/qelmediaserver-tray.1.gz
            /usr/share/doc/qelmediaserver-tray/copyright)
autostart=/etc/xdg/autostart/qelmediaserver-tray.desktop
config=/etc/qelmediaserver.conf
gtk_packages() { inside dpkg -l | grep -c libgtk || true; }
read -r packages_after size_after <<<"$(installed)"
echo "the headless install added $((packages_after - packages_before)) packages," \
    "$((size_after - size_before)) MB"
gtk=$(gtk_packages)
check "the headless install pulls no GTK ($gtk libgtk packages)" test "$gtk" = 0
for file in "${server_files[@]}" "$config"; do
    check "installed $file" test -f "$root$file"
done
for file in "${tray_files[@]}" "$autostart"; do
    check "not installed yet: $file" test ! -e "$root$file"
done
check "the configuration file shares nothing yet" absent grep -q '^[[:space:]]*[^#[:space:]]' "$root$config"
check "its file in /etc is a conffile" test "$(dpkg-deb -I "$deb" conffiles)" = "$config"
check_program() {  # check_program NAME: its --version and --help
    local out
    out=$(inside "$1" --version 2>&1 || true)
    check "$1 --version: '$out'" test "$out" = "$1 $version"
    out=$(inside "$1" --help 2>&1 || true)
    check "$1 --help names the ports and the web page" grep -q 'http://<host>:8064/web/' <<<"$out"
}
check_program qelmediaserver
man_names_ports() { zcat "$root/usr/share/man/man1/qelmediaserver.1.gz" | grep -q 'UDP 8065'; }
check "the manual page names the ports" man_names_ports
user_line=$(inside getent passwd qelmediaserver || true)
uid=$(cut -d: -f3 <<<"$user_line")
check "system user qelmediaserver ($user_line)" \
    test -n "$uid" -a "${uid:-0}" -gt 0 -a "${uid:-1000}" -lt 1000
check "its shell lets nobody log in" grep -q ':/usr/sbin/nologin$' <<<"$user_line"
enabled=$(inside systemctl is-enabled qelmediaserver 2>&1 || true)
active=$(inside systemctl is-active qelmediaserver 2>&1 || true)
check "the service is installed disabled ($enabled) and not started ($active)" \
    test "$enabled" = disabled -a "$active" = inactive
# (--man=no: the minimal root has no man program; the page itself is checked above.)
verify=$(inside systemd-analyze verify --man=no /lib/systemd/system/qelmediaserver.service 2>&1 ||
    echo "exit $?")
check "systemd-analyze verify finds nothing${verify:+: $verify}" test -z "$verify"

# --- 4. The service.
get_info() {
    inside curl -s --max-time 5 http://127.0.0.1:8064/system/getSystemInfo 2>/dev/null || true
}
wait_for_info() {  # waits (at most 20 s) for getSystemInfo to answer
    for _ in $(seq 40); do
        info=$(get_info)
        [ -n "$info" ] && return 0
        sleep 0.5
    done
    return 1
}
main_pid() { inside systemctl show -p MainPID --value qelmediaserver; }
property() { inside systemctl show -p "$1" --value qelmediaserver; }

check "systemctl enable --now qelmediaserver" inside systemctl enable --now qelmediaserver
info=""
if wait_for_info; then
    ok "getSystemInfo on 127.0.0.1:8064: $info"
else
    fail "getSystemInfo on 127.0.0.1:8064 never answered"
fi
check "it reports version $version" grep -q "\"appVersion\":\"$version\"" <<<"$info"
pid=$(main_pid)
status=$(inside cat "/proc/$pid/status" 2>/dev/null || true)
check "the server (pid $pid) runs as user qelmediaserver" \
    grep -qE "^Uid:[[:space:]]+$uid[[:space:]]+$uid[[:space:]]" <<<"$status"
check "it runs with no new privileges" grep -qE '^NoNewPrivs:[[:space:]]+1' <<<"$status"
# Even root cannot write in the service's view of the file system.
writes_nothing() {
    [ "$pid" != 0 ] && absent inside nsenter -t "$pid" -m touch /usr/.probe /var/.probe /home/viewer/.probe &&
        [ ! -e "$root/usr/.probe" ] && [ ! -e "$root/var/.probe" ] && [ ! -e "$root/home/viewer/.probe" ]
}
check "its file system is read-only (/usr, /var, /home)" writes_nothing

# It reads the disks: a video outside /home is listed and streamed. A private
# home folder stays closed to it, as the README and the manual page say.
post() { inside curl -s --max-time 10 -d "$2" "http://127.0.0.1:8064$1" 2>/dev/null || true; }
listing=$(post /system/getDirectoryContent '{"path":"/home/viewer/Videos"}')
check "getDirectoryContent of a 0700 home folder lists nothing: $listing" \
    test "$listing" = '{"status":200,"data":[]}'
listing=$(post /system/getDirectoryContent '{"path":"/srv/media"}')
check "getDirectoryContent lists /srv/media: $listing" \
    grep -q '"path":"/srv/media/clip.mp4","last":true' <<<"$listing"
media=$(post /media/getMediaInfo '{"path":"/srv/media/clip.mp4"}')
uri=$(sed -nE 's/.*"uri":"([^"]+)".*/\1/p' <<<"$media")
check "getMediaInfo gives the stream address: $media" test -n "$uri"
playlist=$(inside curl -s --max-time 10 "$uri" 2>/dev/null || true)
check "the playlist is served" grep -q '^#EXTM3U' <<<"$playlist"
inside curl -s --max-time 20 -o /root/0.ts "${uri%playlist.m3u8}0.ts" || true
segment_is_ts() {
    local size
    size=$(stat -c %s "$root/root/0.ts" 2>/dev/null || echo 0)
    [ "$size" -gt 0 ] && [ $((size % 188)) -eq 0 ] && [ "$(od -An -tx1 -N1 "$root/root/0.ts")" = " 47" ]
}
check "segment 0.ts is an MPEG-2 transport stream" segment_is_ts
journal=""
for _ in $(seq 20); do
    journal=$(inside journalctl -u qelmediaserver -o cat --no-pager 2>/dev/null || true)
    grep -q 'QelMediaServer is running' <<<"$journal" && break
    sleep 0.5
done
check "its line 'QelMediaServer is running' is in the journal" \
    grep -q 'QelMediaServer is running' <<<"$journal"

# A share in the configuration file: after a restart only it is listed.
cp "$root$config" "$work/qelmediaserver.conf.orig"
bad_line=$(($(wc -l <"$root$config") + 2))
printf 'share = /srv/media/\nbad line\n' >>"$root$config"
inside systemctl restart qelmediaserver
wait_for_info || true
roots=$(post /system/getDirectoryContent '{"path":""}')
check "with 'share = /srv/media/' the roots are that share: $roots" \
    test "$roots" = '{"status":200,"data":[{"label":"/srv/media","path":"/srv/media","last":false}]}'
outside=$(post /system/getDirectoryContent '{"path":"/srv/media/../.."}')
check "and nothing outside it is listed: $outside" test "$outside" = '{"status":200,"data":[]}'
journal=$(inside journalctl -u qelmediaserver -o cat --no-pager 2>/dev/null || true)
check "the bad line is reported with its number" grep -q "$config:$bad_line: " <<<"$journal"
# The next start reads the file as shipped; the restart above does not count
# towards the unit's start limit, which the steps below need whole.
cp "$work/qelmediaserver.conf.orig" "$root$config"
inside systemctl reset-failed qelmediaserver

# SIGTERM: exit code 0, and no restart (a clean stop is not a failure).
t0=$(date +%s%N)
inside systemctl kill --signal=SIGTERM qelmediaserver
for _ in $(seq 100); do
    [ "$(property ActiveState)" = inactive ] && break
    sleep 0.05
done
t1=$(date +%s%N)
check "SIGTERM stops it (state $(property ActiveState), $(((t1 - t0) / 1000000)) ms)" \
    test "$(property ActiveState)" = inactive
check "with exit code 0 (ExecMainStatus=$(property ExecMainStatus), Result=$(property Result))" \
    test "$(property ExecMainStatus)" = 0 -a "$(property Result)" = success

# A crash (SIGKILL): Restart=on-failure brings it back.
inside systemctl start qelmediaserver
wait_for_info || true
old_pid=$(main_pid)
inside systemctl kill --signal=SIGKILL qelmediaserver
for _ in $(seq 60); do
    new_pid=$(main_pid)
    [ "$new_pid" != 0 ] && [ "$new_pid" != "$old_pid" ] && break
    sleep 0.5
done
wait_for_info || true
check "after a crash it restarts (pid $old_pid, then $(main_pid)) and answers again" \
    test "$(main_pid)" != 0 -a "$(main_pid)" != "$old_pid" -a -n "$(get_info)"

# systemctl stop: the same SIGTERM; the time includes systemctl's round trip.
t0=$(date +%s%N)
inside systemctl stop qelmediaserver
t1=$(date +%s%N)
check "systemctl stop: exit code 0 ($(((t1 - t0) / 1000000)) ms, Result=$(property Result))" \
    test "$(property ExecMainStatus)" = 0 -a "$(property Result)" = success

# --- 5. An upgrade (the same package again) restarts the running service on
#        the new program and keeps it enabled.
inside systemctl start qelmediaserver
wait_for_info || true
old_pid=$(main_pid)
reinstall() { inside apt-get install -y --reinstall "$package_in_root" >>"$work/install.log" 2>&1; }
check "apt-get install --reinstall (as an upgrade does)" reinstall
wait_for_info || true
check "the running service restarted (pid $old_pid, then $(main_pid)) and answers" \
    test "$(main_pid)" != 0 -a "$(main_pid)" != "$old_pid" -a -n "$(get_info)"
check "it is still enabled ($(inside systemctl is-enabled qelmediaserver 2>&1))" \
    inside systemctl -q is-enabled qelmediaserver

# --- 6. The tray package on top: its files, its program, GTK now with it.
if inside apt-get install -y "$tray_in_root" >>"$work/install.log" 2>&1; then
    ok "apt-get install ./$(basename "$tray_deb")"
else
    tail -n 30 "$work/install.log"; fail "apt-get install ./$(basename "$tray_deb")"
fi
for file in "${tray_files[@]}" "$autostart"; do
    check "installed $file" test -f "$root$file"
done
check "its file in /etc is a conffile" test "$(dpkg-deb -I "$tray_deb" conffiles)" = "$autostart"
check "the login entry is hidden until a user enables it" grep -qx 'Hidden=true' "$root$autostart"
check_program qelmediaserver-tray
read -r packages_tray size_tray <<<"$(installed)"
echo "the tray package added $((packages_tray - packages_after)) packages, $((size_tray - size_after)) MB"
gtk=$(gtk_packages)
check "GTK came with the tray ($gtk libgtk packages)" test "$gtk" -gt 0

# --- 7. apt remove of the server while it runs (the tray package goes with
#        it), and apt purge.
apt_get() { inside apt-get -y "$@" >>"$work/remove.log" 2>&1; }
check "apt-get remove qelmediaserver" apt_get remove qelmediaserver
check "the service stopped with the removal" test -z "$(get_info)"
check "no process of the service is left" absent inside pgrep -u "$uid"
for file in "${server_files[@]}" "${tray_files[@]}"; do
    check "removed $file" test ! -e "$root$file"
done
for file in "$autostart" "$config"; do
    check "the configuration file $file stays until purge" test -f "$root$file"
done
check "apt-get purge qelmediaserver qelmediaserver-tray" \
    apt_get purge qelmediaserver qelmediaserver-tray
for file in "$autostart" "$config"; do
    check "purge removed $file" test ! -e "$root$file"
done
check "purge removed the user qelmediaserver" absent inside getent passwd qelmediaserver
check "purge removed the group qelmediaserver" absent inside getent group qelmediaserver
left=$(find "$root/etc/systemd" "$root/var/lib/systemd/deb-systemd-helper-enabled" \
    -name '*qelmediaserver*' 2>/dev/null || true)
check "purge removed the service's enablement${left:+: $left left}" test -z "$left"
for name in qelmediaserver qelmediaserver-tray; do
    check "dpkg knows $name no more" absent inside dpkg-query -W "$name"
done

inside systemctl poweroff --no-block >/dev/null 2>&1 || true
for _ in $(seq 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done

# --- 8. lintian: no errors; warnings are listed.
lintian_out=$(lintian --tag-display-limit 0 "$deb" "$tray_deb" 2>&1 | grep -v '^running with root' || true)
[ -n "$lintian_out" ] && echo "$lintian_out"
check "lintian: no errors" absent grep -q '^E:' <<<"$lintian_out"

echo "package test: $failures failure(s), $(elapsed) s"
[ "$failures" -eq 0 ]
