#!/usr/bin/env bash
# Times spti against sg_dd on a real kernel's disk: boots the qemu-guest tools' guest
# (ZKV_QEMU_GUEST names the folder with run-guest.sh) and runs guest-read10.sh in it
# with a Release zkv_bench. Needs root and a guest built with build-guest.sh.
#   tools/bench/run-guest-bench.sh [zkv_bench]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
guest="${ZKV_QEMU_GUEST:-}"
# Without a guest the case is skipped (77, as ctest is told).
[[ -n "$guest" && -x "$guest/run-guest.sh" ]] || { echo "ZKV_QEMU_GUEST names no folder with run-guest.sh: skipped"; exit 77; }
bench="${1:-}"
if [[ -z "$bench" ]]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$root/build/release" --target zkv_bench > /dev/null
  bench="$root/build/release/tools/bench/zkv_bench"
fi
host="$(mktemp -d)"
trap 'rm -rf "$host"' EXIT
cp "$bench" "$host/zkv_bench"
# The libraries it links beyond the C and C++ run-times, which the guest may lack
# (guest-read10.sh puts /host/lib on the library path).
mkdir -p "$host/lib"
ldd "$bench" | awk '$2 == "=>" && $3 ~ /^\// {print $3}' |
  grep -Ev '/(libc|libm|libpthread|libdl|librt|libgcc_s|libstdc\+\+|ld-linux[^/]*)\.so' |
  while read -r lib; do cp -L "$lib" "$host/lib/"; done
cp "$here/guest-read10.sh" "$host/cmd"
chmod +x "$host/cmd"
"$guest/run-guest.sh" "$host"
