#!/usr/bin/env bash
# Puts the Windows programs, the readme and the third-party licences into
# QelMediaServer-windows-x64.zip and QelMediaServer-<version>-setup.exe
# (Debian's makensis, packaging/windows/QelMediaServer.nsi).
#
#   make-installer.sh <output dir> <QelMediaServer.exe> <qelmediaserver-console.exe>
#                     <ProductInfo.nsh> <third-party VERSIONS file>
#
# ProductInfo.nsh is written by CMake (app/QelMediaServer_windows) and gives
# the version; the VERSIONS file is the one build-third-party.sh leaves in
# its prefix: the notices must name each library version in it.
set -euo pipefail

mkdir -p "$1"
out=$(realpath "$1")
tray_exe=$(realpath "$2")
console_exe=$(realpath "$3")
product_info=$(realpath "$4")
library_versions=$(realpath "$5")
cd "$(dirname "$0")/../.."

version=$(sed -n 's/^!define VERSION "\(.*\)"$/\1/p' "$product_info")
[ -n "$version" ] || { echo "$product_info gives no VERSION" >&2; exit 1; }

notices=packaging/windows/licenses/THIRD-PARTY-NOTICES.txt
while read -r library pinned; do
    [ "$library" = script ] && continue
    if ! grep -qF "$library $pinned" "$notices"; then
        echo "$notices does not name $library $pinned, which is built in" >&2
        exit 1
    fi
done < "$library_versions"

staging=$(mktemp -d "${TMPDIR:-/tmp}/qel-installer.XXXXXX")
trap 'rm -rf "$staging"' EXIT
stage="$staging/QelMediaServer"
mkdir -p "$stage/licenses"
cp "$tray_exe" "$stage/QelMediaServer.exe"
cp "$console_exe" "$stage/qelmediaserver-console.exe"
windows_text() {  # <destination> < text: with Windows line ends
    sed 's/\r\?$/\r/' > "$1"
}
sed "s/@VERSION@/$version/g" scripts/windows/README-windows.txt | windows_text "$stage/README.txt"
windows_text "$stage/THIRD-PARTY-NOTICES.txt" < "$notices"
windows_text "$stage/licenses/LGPL-2.1.txt" < packaging/windows/licenses/LGPL-2.1.txt
windows_text "$stage/licenses/hls.js-LICENSE.txt" < web/vendor/hls.js-LICENSE.txt

rm -f "$out/QelMediaServer-windows-x64.zip" "$out"/QelMediaServer-*-setup.exe
(cd "$staging" && zip -q -r "$out/QelMediaServer-windows-x64.zip" QelMediaServer)
makensis -V2 -DPRODUCT_INFO="$product_info" -DSTAGE="$stage" \
    -DICON="$PWD/app/QelMediaServer_windows/QelMediaServer.ico" \
    -DOUTFILE="$out/QelMediaServer-$version-setup.exe" packaging/windows/QelMediaServer.nsi
