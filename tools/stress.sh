#!/usr/bin/env bash
# Runs the whole test set (as tools/test.sh runs it: the address and undefined-
# behaviour sanitizer build, without the soak, fuzz and bench labels) several times
# in a row with twice as many tests at once as there are cores, while a busy loop
# runs on every core, and prints each test that failed at least once. A test that
# passes here does not depend on how fast the machine happens to be.
#
#   tools/stress.sh [--cores N] [--runs N] [ctest arguments...]
#
# --cores N (or ZKV_STRESS_CORES): the core count to load and to size -j by, capped
# at the machine's (default: all of them). --runs N (or ZKV_STRESS_RUNS): how many
# runs (default 3). Further arguments go to ctest (for example -R Session).
# The exit code is 0 only when every test passed in every run.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=${ZKV_STRESS_CORES:-}
runs=${ZKV_STRESS_RUNS:-3}
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
  esac
done
available=$(nproc)
if [ -z "$cores" ] || [ "$cores" -gt "$available" ]; then cores=$available; fi
if [ "$cores" -lt 1 ] || [ "$runs" -lt 1 ]; then
  echo "stress.sh: --cores and --runs take a number of at least 1" >&2
  exit 2
fi

tools/install-deps.sh
build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZKV_SANITIZE=ON -DZKV_WERROR=ON
cmake --build "$build" -j "$cores"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# One busy loop per core, ended with the script (only the loops started here).
hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
  hogs=()
}
trap stop_hogs EXIT
trap 'stop_hogs; exit 130' INT TERM
for ((i = 0; i < cores; i++)); do
  ( while :; do :; done ) &
  hogs+=("$!")
done

declare -A failures=()
failed_log="$build/Testing/Temporary/LastTestsFailed.log"
for ((run = 1; run <= runs; run++)); do
  echo "==== run $run of $runs: ctest -j $((2 * cores)) beside $cores busy loops"
  rm -f "$failed_log"
  ctest --test-dir "$build" --output-on-failure -j "$((2 * cores))" -LE 'soak|fuzz|bench' "$@" || true
  if [ -f "$failed_log" ]; then
    # Lines of the form "<number>:<test name>".
    while IFS= read -r line || [ -n "$line" ]; do
      name=${line#*:}
      failures[$name]=$((${failures[$name]:-0} + 1))
    done <"$failed_log"
  fi
done
stop_hogs

if [ "${#failures[@]}" -eq 0 ]; then
  echo "==== every test passed in each of $runs runs"
  exit 0
fi
echo "==== tests that failed at least once (failed runs of $runs):"
for name in "${!failures[@]}"; do printf '%s  %s\n' "${failures[$name]}" "$name"; done | sort -k2
exit 1
