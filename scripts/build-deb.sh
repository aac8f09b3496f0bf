#!/usr/bin/env bash
# Installs what is missing and builds the Debian package
# build/packages/qelmediaserver_<version>_<arch>.deb (the server, the tray
# program, the systemd unit, the desktop entries and the manual page). Its
# version is the project VERSION in CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh deb

# Debian's compiler and linker flags, with every hardening feature.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF
# Both programs must be there: without the tray's libraries CMake would skip it.
cmake --build build/deb -j"$(nproc)" --target all qelmediaserver-tray

mkdir -p build/packages
rm -f build/packages/qelmediaserver_*.deb
(cd build/deb && cpack -G DEB -B "$PWD/../packages" >cpack.log) || {
    cat build/deb/cpack.log
    exit 1
}
rm -rf build/packages/_CPack_Packages
ls build/packages/qelmediaserver_*.deb
