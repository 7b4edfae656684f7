#!/usr/bin/env bash
# Fuzzes the script engine, the text engines, the Dravol specification's XML reader,
# the Dravol container and the lab file reader with libFuzzer for SECONDS seconds.
#   tools/fuzz.sh SECONDS
# Installs clang and its runtime when missing, builds build/fuzz with clang
# (-DZKV_FUZZ=ON), seeds build/fuzz/corpus/{engine,text,xml,dravol,lab} from the
# golden scripts, their lab files and tools/fuzz/corpus, and runs the five fuzzers at
# once, the engine ones with the dictionary tools/fuzz/zkv.dict, the Dravol ones with
# tools/fuzz/dravol.dict and the lab one with tools/fuzz/lab.dict. Crashes land in
# build/fuzz/crashes/<target>/; a minimised crash belongs in
# tools/fuzz/regressions/<target>/, where ctest replays it.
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

# ZKV_FUZZ_CORES limits the cores used (default: all). The engine gets about half,
# the other four targets share the rest.
cores=${ZKV_FUZZ_CORES:-$(nproc)}
share=$(( cores >= 10 ? cores / 8 : 1 ))
engine_jobs=$(( cores - 4 * share > 1 ? cores - 4 * share : 1 ))
targets=(engine text xml dravol lab)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZKV_FUZZ=ON
cmake --build "$build" -j"$cores" --target "${targets[@]/#/fuzz_}"

for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/crashes/$target"
done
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
seed "$root/tests/scripts" "$build/corpus/lab" '*.json'
seed "$root/samples" "$build/corpus/lab" '*.json'
seed "$root/sim/tests/lab" "$build/corpus/lab" '*.json'
for target in "${targets[@]}"; do
  seed "$root/tools/fuzz/corpus/$target" "$build/corpus/$target" '*'
  seed "$root/tools/fuzz/regressions/$target" "$build/corpus/$target" '*'
done

# libFuzzer with -jobs writes one log per job into the working directory. Lab files
# are longer than scripts: the format's example alone is 6 KB.
run() {
  local target=$1 workers=$2 dict=$3 max_len=${4:-4096}
  (cd "$build/crashes/$target" &&
    "$build/tools/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=4096 -dict="$root/tools/fuzz/$dict" -jobs="$workers" -workers="$workers" \
      -artifact_prefix="$build/crashes/$target/" "$build/corpus/$target")
}

status=0
pids=()
run engine "$engine_jobs" zkv.dict & pids+=($!)
run text "$share" zkv.dict & pids+=($!)
run xml "$share" dravol.dict & pids+=($!)
run dravol "$share" dravol.dict & pids+=($!)
run lab "$share" lab.dict 16384 & pids+=($!)
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done

echo "Crashes:"
find "$build/crashes" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) -print
exit $status
