#!/usr/bin/env bash
# Builds ZKV with the address and undefined-behaviour sanitizers and runs every test,
# then runs the tests that share state between threads under the thread sanitizer.
# Arguments go to both ctest runs (for example -R Session).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZKV_SANITIZE=ON -DZKV_WERROR=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE 'soak|fuzz|bench' "$@"
tools/tsan.sh "$@"
