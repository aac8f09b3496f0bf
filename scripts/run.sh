#!/usr/bin/env bash
# Installs what is missing, builds QelMediaServer and runs it in the foreground
# (HTTP on TCP 8064, discovery on UDP 8065). Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh run
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF
cmake --build build/release -j"$(nproc)"
exec ./build/release/app/qelmediaserver
