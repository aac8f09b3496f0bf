#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing for building and running
# (`run`), for building and testing (`test`), for building the Debian package
# (`deb`), for building and testing it in a fresh Debian root (`deb-test`)
# QelMediaServer, or for cross-building its Windows program (`windows`).
# Uses apt-get as root, or through sudo otherwise.
set -euo pipefail

mode=${1:-run}

build_packages=(cmake g++ make pkg-config libevent-dev rapidjson-dev
                libavformat-dev libavcodec-dev libavutil-dev)
tray_packages=(libgtk-3-dev libnotify-dev librsvg2-common fonts-droid-fallback)
# nginx: the cache test runs its own, with proxy_cache, on free ports of
# 127.0.0.1 (the package's service is not used). man-db: the manual page is
# checked as `man` shows it.
test_packages=(libgtest-dev libbenchmark-dev ffmpeg curl chromium
               xvfb xauth trayer xdotool imagemagick x11-utils
               clang-14 libclang-rt-14-dev dbus-daemon dbus-bin notification-daemon wrk nginx
               man-db)
# The players that tests/players/play_hls.py drives to the end of a stream:
# GStreamer with hlsdemux (plugins-bad) and the libav decoders, VLC without
# an interface (cvlc), mpv.
player_test_packages=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
                      gstreamer1.0-plugins-bad gstreamer1.0-libav vlc-bin vlc-plugin-base mpv)
# WebKitGTK with its Python bindings: tests/browser/webkit_hls.py plays HLS in
# its own GStreamer player (18 packages with --no-install-recommends on
# Debian 12, 31 MB to fetch, 134 MB installed).
webkit_test_packages=(gir1.2-webkit2-4.1 python3-gi)
# dpkg-shlibdeps (through `file`) computes the package's library dependencies.
deb_packages=(dpkg-dev file)
deb_test_packages=(debootstrap lintian)

# The Windows program, cross-built (`windows`, build-windows.sh), and what
# its tests use to run it under Wine on a virtual display. dpkg-dev unpacks
# the Debian source packages of its libraries; the CJK font makes the Chinese
# texts readable under Wine; nsis (makensis) builds the installer.
windows_packages=(cmake make pkg-config rapidjson-dev googletest dpkg-dev zip nsis
                  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
                  binutils-mingw-w64-x86-64)
windows_test_packages=(wine wine64 fonts-wine fonts-wqy-microhei python3 curl ffmpeg xvfb xdotool
                       imagemagick iproute2 util-linux)

packages=("${build_packages[@]}" "${tray_packages[@]}")
if [ "$mode" = deb ] || [ "$mode" = deb-test ]; then
    packages+=("${deb_packages[@]}")
fi
if [ "$mode" = deb-test ]; then
    packages+=("${deb_test_packages[@]}")
fi
if [ "$mode" = windows ]; then
    packages=("${windows_packages[@]}")
fi
if [ "$mode" = test ]; then
    packages+=("${windows_packages[@]}" "${windows_test_packages[@]}")
fi
if [ "$mode" = test ]; then
    packages+=("${test_packages[@]}" "${player_test_packages[@]}" "${webkit_test_packages[@]}")
    # Node.js with npm runs the browser player test; any installed Node 18+ will do.
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
        packages+=(nodejs npm)
    fi
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
