#!/usr/bin/env bash
# Regenerates web/vendor/ from the hls.js release pinned in web/package-lock.json
# (exact version and integrity hash): the light player build and its licence,
# copied byte for byte from the npm package. The build compiles web/vendor/
# into the server, so it never needs the network.
#
#   scripts/update-web-vendor.sh           copy the files into web/vendor/
#   scripts/update-web-vendor.sh --check   only compare; exit 1 when they differ
set -euo pipefail
cd "$(dirname "$0")/../web"

npm ci --no-audit --no-fund --ignore-scripts --loglevel=error

# source in the npm package -> file in web/vendor
declare -A files=(
    [node_modules/hls.js/dist/hls.light.min.js]=vendor/hls.light.min.js
    [node_modules/hls.js/LICENSE]=vendor/hls.js-LICENSE.txt
)

status=0
for source in "${!files[@]}"; do
    target=${files[$source]}
    if [ "${1:-}" = --check ]; then
        if cmp -s "$source" "$target"; then
            echo "same: $target"
        else
            echo "differs: $target (run scripts/update-web-vendor.sh)"
            status=1
        fi
    else
        mkdir -p vendor
        cp "$source" "$target"
        echo "copied: $target"
    fi
done
sha256sum vendor/*
exit "$status"
