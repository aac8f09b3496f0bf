#!/usr/bin/env bash
# Runs the fuzz targets, each on a scratch copy of its seed corpus, and fails
# when one of them finds a crash, a sanitizer report (leaks included), an
# input that takes longer than 10 s, or a process over 2 GiB resident (an
# AddressSanitizer build: about twice the plain build's memory). A single
# allocation is allowed up to that size too: the MP4 library reserves some
# buffers by the length a file states (up to 1 GiB for a decoder configuration)
# and then reads only what the file holds, so such a reservation costs address
# space, not memory; what is really used shows in the resident size.
# What they find is kept in <build-dir>/fuzz-findings.
#
# Usage: fuzz/run-fuzzers.sh <build-dir> <seconds-per-target> [target...]
#   targets: fuzz_mp4 fuzz_http_request fuzz_discovery (default: all)
# The build dir is configured with -DQEL_FUZZ=ON and clang (docs/FUZZING.md).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_mp4 fuzz_http_request fuzz_discovery)

findings="$build/fuzz-findings"
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
for target in "${targets[@]}"; do
    corpus="$here/corpus/${target#fuzz_}"
    options=(-max_total_time="$seconds" -timeout=10 -malloc_limit_mb=2048 -rss_limit_mb=2048
             -print_final_stats=1 -artifact_prefix="$findings/$target-")
    case "$target" in
        fuzz_mp4) options+=(-max_len=65536) ;;
        fuzz_http_request) options+=(-max_len=16384 -dict="$here/http_request.dict") ;;
        fuzz_discovery) options+=(-max_len=256) ;;
    esac
    work="$(mktemp -d)"
    cp -r "$corpus/." "$work/"
    echo "== $target for ${seconds} s"
    if ! "$build/fuzz/$target" "${options[@]}" "$work" >"$findings/$target.log" 2>&1; then
        echo "$target FAILED; its log: $findings/$target.log"
        # The report and the first frames of its stack, so that a CI log tells where.
        grep -E "ERROR|SUMMARY|Test unit written|==[0-9]+==|^ +#[0-9]+ " "$findings/$target.log" |
            head -40 || true
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$findings/$target.log" || true
    fi
    rm -rf "$work"
done
exit $status
