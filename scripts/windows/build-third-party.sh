#!/usr/bin/env bash
# Builds the third-party libraries of the Windows program from Debian's own
# source packages, static, for x86_64-w64-mingw32: libevent (no OpenSSL) and a
# minimal FFmpeg (the MP4 demuxer only), plus RapidJSON's headers. The result
# is an install prefix kept outside the clone, in a folder named after the
# pinned versions and this script's hash, and built only when it is missing.
#
# Prints the prefix on its last line of standard output.
#
# Environment:
#   QEL_WINDOWS_DEPS_CACHE  parent folder of the prefixes
#                           (default: ~/.cache/qelmediaserver/windows-deps)
#   QEL_JOBS                parallel build jobs (default: nproc)
set -euo pipefail

# Pinned Debian source versions (Debian 12).
LIBEVENT_SOURCE=libevent
LIBEVENT_VERSION=2.1.12-stable-8+deb12u1
FFMPEG_SOURCE=ffmpeg
FFMPEG_VERSION=7:5.1.9-0+deb12u1
HOST=x86_64-w64-mingw32

script_hash=$(sha256sum "$0" | cut -c1-12)
cache_root=${QEL_WINDOWS_DEPS_CACHE:-$HOME/.cache/qelmediaserver/windows-deps}
key="libevent-${LIBEVENT_VERSION}_ffmpeg-${FFMPEG_VERSION#*:}_${script_hash}"
prefix="$cache_root/$key"
jobs=${QEL_JOBS:-$(nproc)}

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT

# apt-get source needs a deb-src entry. It gets one of its own: a sources
# file, package lists and cache in the scratch folder, so the system's apt
# configuration and lists are neither changed nor locked, and everything goes
# away with the folder.
fetch_sources() {
    local apt_dir="$work/apt"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    local mirror=http://deb.debian.org/debian
    local security=http://deb.debian.org/debian-security
    local system_sources=/etc/apt/sources.list.d/debian.sources
    if [ -f "$system_sources" ]; then
        mirror=$(awk '/^URIs:/ {print $2; exit}' "$system_sources")
        security=$(awk '/^URIs:/ {n++; if (n == 2) {print $2; exit}}' "$system_sources")
        security=${security:-http://deb.debian.org/debian-security}
    fi
    cat > "$apt_dir/sources.list.d/qelmediaserver-deb-src.sources" <<SOURCES
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    local apt_options=(-o Dir::Etc::SourceList=/dev/null
                       -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
                       -o Dir::State::Lists="$apt_dir/lists"
                       -o Dir::Cache="$apt_dir/cache"
                       -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update -qq
    (cd "$work" && apt-get "${apt_options[@]}" source -qq \
        "$LIBEVENT_SOURCE=$LIBEVENT_VERSION" "$FFMPEG_SOURCE=$FFMPEG_VERSION" >/dev/null)
}

echo "Building the Windows libraries into $prefix" >&2
fetch_sources >&2
# Installed straight into the prefix (the .pc files name it); the marker
# written last tells a finished prefix from an interrupted one.
stage="$prefix"
rm -rf "$stage"
mkdir -p "$stage"

# libevent: CMake, static, no OpenSSL, no samples, tests or benchmarks.
libevent_dir=$(find "$work" -maxdepth 1 -type d -name 'libevent-*' | head -1)
cat > "$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $HOST-gcc-posix)
set(CMAKE_CXX_COMPILER $HOST-g++-posix)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$HOST)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TOOLCHAIN
cmake -S "$libevent_dir" -B "$work/libevent-build" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
    -DEVENT__LIBRARY_TYPE=STATIC -DEVENT__DISABLE_OPENSSL=ON -DEVENT__DISABLE_MBEDTLS=ON \
    -DEVENT__DISABLE_TESTS=ON -DEVENT__DISABLE_SAMPLES=ON -DEVENT__DISABLE_BENCHMARK=ON \
    -DEVENT__DISABLE_REGRESS=ON -DEVENT__DISABLE_DEBUG_MODE=ON >&2
cmake --build "$work/libevent-build" -j"$jobs" >&2
cmake --install "$work/libevent-build" >&2
# The generated .pc files name the Windows system libraries with -L where they
# mean -l.
for pc in "$stage"/lib/pkgconfig/libevent*.pc; do
    sed -i -E 's/-L(ws2_32|shell32|advapi32|iphlpapi|bcrypt)\b/-l\1/g' "$pc"
done

# FFmpeg: the MP4 demuxer and what it needs, no programs, no documents, no
# network, nothing detected from the build machine.
ffmpeg_dir=$(find "$work" -maxdepth 1 -type d -name 'ffmpeg-*' | head -1)
asm=(--disable-x86asm)
if command -v nasm >/dev/null 2>&1; then
    asm=()
fi
mkdir -p "$work/ffmpeg-build"
(cd "$work/ffmpeg-build" && "$ffmpeg_dir/configure" --prefix="$stage" \
    --enable-cross-compile --cross-prefix="$HOST-" --cc="$HOST-gcc-posix" --cxx="$HOST-g++-posix" \
    --arch=x86_64 --target-os=mingw32 --pkg-config=pkg-config \
    --enable-static --disable-shared --disable-programs --disable-doc --disable-debug \
    --disable-autodetect --disable-network --disable-everything \
    --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample --disable-postproc \
    --enable-demuxer=mov "${asm[@]}" >&2)
make -C "$work/ffmpeg-build" -j"$jobs" >&2
make -C "$work/ffmpeg-build" install >&2

# RapidJSON is headers only: the Debian package's headers.
mkdir -p "$stage/include"
cp -r /usr/include/rapidjson "$stage/include/"

{
    echo "libevent $LIBEVENT_VERSION"
    echo "ffmpeg $FFMPEG_VERSION"
    echo "script $script_hash"
} > "$stage/VERSIONS"
touch "$prefix/.complete"
echo "$prefix"
