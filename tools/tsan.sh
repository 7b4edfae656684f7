#!/usr/bin/env bash
# Builds the tests that share state between threads (sessions, workers, aborts,
# request records, event queues: the tests labelled "concurrency") with the thread
# sanitizer and runs them. A data race or a lock-order inversion fails the run.
# Arguments go to ctest (for example -R Session).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZKV_TSAN=ON -DZKV_WERROR=ON
cmake --build "$build" -j "$(nproc)" --target zkv_concurrency_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
# The sanitizer keeps its shadow memory at fixed addresses, which the address-space
# randomisation of recent kernels can collide with: run without it where allowed.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi
"${run[@]}" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L concurrency "$@"
