#!/usr/bin/env bash
# Times ZKV (headless engine and console) against Lua 5.4 and Python 3 on the same
# work and prints a table of per-unit costs and ratios.
#   tools/bench/run.sh [zkv_bench [ZKV]] [bench.py options]
# Without the programs it builds a Release tree in build/release first. lua5.4 is
# installed when missing (tools/install-deps.sh --bench).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
"$root/tools/install-deps.sh" --bench
bench="${1:-}"
console="${2:-}"
[[ $# -gt 0 ]] && shift
[[ $# -gt 0 ]] && shift
if [[ -z "$bench" ]]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$root/build/release" --target zkv_bench ZKV > /dev/null
  bench="$root/build/release/tools/bench/zkv_bench"
  console="$root/build/release/console/ZKV"
fi
args=(--zkv-bench "$bench")
[[ -n "$console" ]] && args+=(--console "$console")
exec python3 "$here/bench.py" "${args[@]}" "$@"
