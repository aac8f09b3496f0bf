#!/usr/bin/env bash
# Cross-builds the Windows program on Debian 12: installs what is missing,
# builds the third-party libraries once (cached outside the clone), then
#   build/windows/QelMediaServer.exe           the tray program
#   build/windows/qelmediaserver-console.exe   the same server without a window
#   build/windows/QelMediaServer-windows-x64.zip  both, with the readme and
#                                               the third-party licences
#   build/windows/QelMediaServer-<version>-setup.exe  the installer (makensis)
#
# --tests   also builds the test executables (run under Wine by CTest in
#           build/windows/build; scripts/test.sh does this).
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=OFF
if [ "${1:-}" = --tests ]; then
    with_tests=ON
fi

./scripts/install-deps.sh windows
deps=$(./scripts/windows/build-third-party.sh | tail -1)

out=build/windows
cmake -S . -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DQEL_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release \
    -DQEL_BUILD_TESTS="$with_tests" -DQEL_BUILD_BENCH=OFF
cmake --build "$out/build" -j"${QEL_JOBS:-$(nproc)}"

cp "$out/build/app/QelMediaServer_windows/QelMediaServer.exe" \
   "$out/build/app/QelMediaServer_windows/qelmediaserver-console.exe" "$out/"
x86_64-w64-mingw32-strip "$out/QelMediaServer.exe" "$out/qelmediaserver-console.exe"

# Only system DLLs that every Windows 10/11 has may be imported.
allowed='^(kernel32|user32|shell32|advapi32|ws2_32|bcrypt|msvcrt|gdi32|comctl32|ole32|iphlpapi|shlwapi)\.dll$'
for exe in "$out/QelMediaServer.exe" "$out/qelmediaserver-console.exe"; do
    x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' | while read -r dll; do
        if ! [[ $dll =~ $allowed ]]; then
            echo "$exe imports $dll, which Windows does not ship" >&2
            exit 1
        fi
    done
done

# What the zip and the installer hold, in the folder QelMediaServer.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/build/CMakeCache.txt")
stage="$out/stage/QelMediaServer"
rm -rf "$out/stage" "$out/QelMediaServer-windows-x64.zip" "$out"/QelMediaServer-*-setup.exe
mkdir -p "$stage/licenses"
cp "$out/QelMediaServer.exe" "$out/qelmediaserver-console.exe" "$stage/"
text_file() {  # <source> <destination>: Windows line ends
    sed 's/\r\?$/\r/' "$1" > "$2"
}
sed "s/@VERSION@/$version/g" scripts/windows/README-windows.txt > "$stage/README.unix"
text_file "$stage/README.unix" "$stage/README.txt"
rm "$stage/README.unix"
notices=packaging/windows/licenses/THIRD-PARTY-NOTICES.txt
text_file "$notices" "$stage/THIRD-PARTY-NOTICES.txt"
text_file packaging/windows/licenses/LGPL-2.1.txt "$stage/licenses/LGPL-2.1.txt"
text_file web/vendor/hls.js-LICENSE.txt "$stage/licenses/hls.js-LICENSE.txt"
# The notices name the library versions built in.
while read -r library pinned; do
    [ "$library" = script ] && continue
    if ! grep -qF "$library ${pinned}" "$notices" && ! grep -qF "$library ${pinned#*:}" "$notices"; then
        echo "$notices does not name $library $pinned, which is built in" >&2
        exit 1
    fi
done < "$deps/VERSIONS"

(cd "$out/stage" && zip -q -r ../QelMediaServer-windows-x64.zip QelMediaServer)

setup="$out/QelMediaServer-$version-setup.exe"
makensis -V2 -DPRODUCT_INFO="$PWD/$out/build/packaging/windows/ProductInfo.nsh" \
    -DSTAGE="$PWD/$stage" -DICON="$PWD/app/QelMediaServer_windows/QelMediaServer.ico" \
    -DOUTFILE="$PWD/$setup" packaging/windows/QelMediaServer.nsi
rm -rf "$out/stage"
echo "Built $out/QelMediaServer.exe, $out/qelmediaserver-console.exe," \
     "$out/QelMediaServer-windows-x64.zip and $setup"
