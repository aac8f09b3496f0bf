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

./scripts/windows/make-installer.sh "$out" "$out/QelMediaServer.exe" \
    "$out/qelmediaserver-console.exe" "$out/build/packaging/windows/ProductInfo.nsh" \
    "$deps/VERSIONS"
echo "Built $out/QelMediaServer.exe, $out/qelmediaserver-console.exe," \
     "$out/QelMediaServer-windows-x64.zip and" "$out"/QelMediaServer-*-setup.exe
