#!/usr/bin/env bash
# Times the engine on three loops and the same work in Lua (lua5.4 is installed
# when missing), and prints each time and the ratio ours/Lua.
#   tools/bench/run.sh [path/to/zkv_bench]
# Without an argument it builds a Release tree in build/release first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bench="${1:-}"
if [[ -z "$bench" ]]; then
  root="$(cd "$here/../.." && pwd)"
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$root/build/release" --target zkv_bench > /dev/null
  bench="$root/build/release/tools/bench/zkv_bench"
fi

if ! command -v lua5.4 > /dev/null; then
  sudo=()
  if [[ "$(id -u)" -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends lua5.4 > /dev/null ||
    true
fi
lua="$(command -v lua5.4 || true)"
if [[ -z "$lua" ]]; then
  echo "lua5.4 is not installed: Lua timings skipped"
fi

status=0
printf '%-12s %10s %10s %8s\n' "loop" "zkv (s)" "lua (s)" "zkv/lua"
for name in int_loop call_loop array_loop; do
  out="$("$bench" --output "$here/$name.qx")" || { echo "$out"; status=1; continue; }
  ours="$(head -n 1 <<< "$out" | awk '{print $2}')"
  result="$(tail -n +2 <<< "$out")"
  if [[ -n "$lua" ]]; then
    start="$(date +%s.%N)"
    expected="$("$lua" "$here/$name.lua")"
    end="$(date +%s.%N)"
    if [[ "$result" != "$expected" ]]; then
      echo "$name: the engine printed '$result', Lua '$expected'"
      status=1
    fi
    theirs="$(awk -v s="$start" -v e="$end" 'BEGIN{printf "%.3f", e - s}')"
    ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN{ if (b > 0) printf "%.1f", a / b; else print "-" }')"
  else
    theirs="-"
    ratio="-"
  fi
  printf '%-12s %10s %10s %8s\n' "$name" "$ours" "$theirs" "$ratio"
done
exit $status
