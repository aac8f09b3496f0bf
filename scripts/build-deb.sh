#!/usr/bin/env bash
# Installs what is missing and builds the two Debian packages from one build:
#   build/packages/qelmediaserver_<version>_<arch>.deb       the headless server,
#       the systemd unit, the manual page and the configuration file
#   build/packages/qelmediaserver-tray_<version>_<arch>.deb  the tray program
#       with its desktop entries and icon (depends on the first)
# Their version is the project VERSION in CMakeLists.txt. Prints both paths.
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
rm -f build/packages/qelmediaserver_*.deb build/packages/qelmediaserver-tray_*.deb
(cd build/deb && cpack -G DEB -B "$PWD/../packages" >cpack.log) || {
    cat build/deb/cpack.log
    exit 1
}
rm -rf build/packages/_CPack_Packages
ls build/packages/qelmediaserver_*.deb build/packages/qelmediaserver-tray_*.deb
