#!/usr/bin/env bash
# Installs what is missing, builds QelMediaServer with its tests and runs every
# test twice: in a normal build, and in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (browser, desktop and whole-player tests run in the
# first only; tests labelled known-fault, which show an open fault, in neither).
# Then the tests labelled "concurrency" run once more under ThreadSanitizer,
# the fuzz targets (a clang build that also checks the lock annotations) for a
# short smoke each, and the Windows build is made and its tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh test

if [ -f tests/browser/package-lock.json ]; then
    npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error
fi

jobs=$(nproc)

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j"$jobs"
# Tests labelled known-fault reproduce an open fault; they run on demand.
(cd build/test && ctest --output-on-failure -j"$jobs" -LE known-fault)

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BUILD_BENCH=OFF
cmake --build build/asan -j"$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs" -LE 'browser|tray|players|known-fault')

# ThreadSanitizer: only the concurrency tests are built and run. Any report
# fails the test (halt_on_error); nothing is suppressed.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TSAN=ON -DQEL_BUILD_BENCH=OFF
cmake --build build/tsan -j"$jobs" --target qel_concurrency_tests
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1" \
    ctest --output-on-failure -j"$jobs" -L concurrency)

# Fuzz smoke: the libFuzzer targets (clang), each about 30 s on its seed corpus;
# any crash, sanitizer report, leak, slow input or memory over the bounds of
# fuzz/run-fuzzers.sh fails it. docs/FUZZING.md tells how to run them for hours.
# The same clang build checks the lock annotations (-Wthread-safety, errors):
# the fuzzers link every library of core/ and the application object, and
# qel_command_line is the rest of app/.
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQEL_FUZZ=ON -DQEL_THREAD_SAFETY=ON -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF
cmake --build build/fuzz -j"$jobs" --target qel_fuzzers qel_command_line
fuzz/run-fuzzers.sh build/fuzz 30

# The Windows programs: cross-built with their tests (third-party libraries
# built once and cached), which run under Wine; the tray program on a virtual
# X display.
./scripts/build-windows.sh --tests
# Wine's first start in a new prefix takes a minute or more: once, up front.
./scripts/windows/wine-run.sh cmd /c exit
(cd build/windows/build && ctest --output-on-failure -j"$jobs")
