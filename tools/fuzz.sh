#!/usr/bin/env bash
# Fuzzes the script engine and the text engines with libFuzzer for SECONDS seconds.
#   tools/fuzz.sh SECONDS
# Installs clang and its runtime when missing, builds build/fuzz with clang
# (-DZKV_FUZZ=ON), seeds build/fuzz/corpus/{engine,text} from the golden scripts and
# tools/fuzz/corpus, and runs both fuzzers at once with the dictionary
# tools/fuzz/zkv.dict. Crashes land in build/fuzz/crashes/<target>/; a minimised
# crash belongs in tools/fuzz/regressions/<engine|text>/, where ctest replays it.
set -euo pipefail

if [ $# -ne 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ZKV_FUZZ_CORES limits the cores used (default: all).
cores=${ZKV_FUZZ_CORES:-$(nproc)}
jobs=$(( cores > 2 ? cores / 2 : 1 ))

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZKV_FUZZ=ON
cmake --build "$build" -j"$cores" --target fuzz_engine fuzz_text

mkdir -p "$build/corpus/engine" "$build/corpus/text" "$build/crashes/engine" "$build/crashes/text"
# Seeds: every golden script and saved input, named after its path so that reruns
# do not duplicate them.
seed() {
  local dir=$1 target=$2 pattern=$3 file name
  [ -d "$dir" ] || return 0
  while IFS= read -r -d '' file; do
    name=$(realpath --relative-to="$root" "$file" | tr '/' '_')
    cp -f "$file" "$target/seed_$name"
  done < <(find "$dir" -type f -name "$pattern" ! -name '.*' -print0)
}
seed "$root/tests/scripts" "$build/corpus/engine" '*.qx'
seed "$root/tools/fuzz/corpus/engine" "$build/corpus/engine" '*'
seed "$root/tools/fuzz/regressions/engine" "$build/corpus/engine" '*'
seed "$root/tools/fuzz/corpus/text" "$build/corpus/text" '*'
seed "$root/tools/fuzz/regressions/text" "$build/corpus/text" '*'

# libFuzzer with -jobs writes one log per job into the working directory.
run() {
  local target=$1 workers=$2
  (cd "$build/crashes/$target" &&
    "$build/tools/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=4096 -dict="$root/tools/fuzz/zkv.dict" -jobs="$workers" -workers="$workers" \
      -artifact_prefix="$build/crashes/$target/" "$build/corpus/$target")
}

status=0
run engine "$jobs" & engine_pid=$!
run text "$(( cores - jobs > 0 ? cores - jobs : 1 ))" & text_pid=$!
wait "$engine_pid" || status=1
wait "$text_pid" || status=1

echo "Crashes:"
find "$build/crashes" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) -print
exit $status
