#!/usr/bin/env bash
# Fuzzes the script engine, the text engines, the Dravol specification's XML reader,
# the Dravol container, the lab file reader, the Qex trace image, the SPT dump
# extraction, the drive dump parser, the parameter-file reader and its
# change-definition sections with libFuzzer for SECONDS seconds.
#   tools/fuzz.sh SECONDS
# Installs clang and its runtime when missing, builds build/fuzz with clang
# (-DZKV_FUZZ=ON), seeds build/fuzz/corpus/<target> from the golden scripts, the lab
# files and tools/fuzz/corpus, and runs the fuzzers at once, each with its dictionary
# (tools/fuzz/zkv.dict, dravol.dict, lab.dict, traces.dict,
# paramfile.dict). ZKV_FUZZ_TARGETS names
# the targets to run (default: all). Crashes land in build/fuzz/crashes/<target>/; a
# minimised crash belongs in tools/fuzz/regressions/<target>/, where ctest replays it.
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

# Each target's dictionary and longest input.
# Lab files are longer than scripts: the format's example alone is 6 KB.
declare -A dict=([engine]=zkv.dict [text]=zkv.dict [xml]=dravol.dict [dravol]=dravol.dict [lab]=lab.dict
                 [qex_image]=traces.dict [qex_segments]=traces.dict [dump]=traces.dict
                 [paramfile]=paramfile.dict [chgdef]=paramfile.dict)
declare -A max_len=([engine]=4096 [text]=4096 [xml]=4096 [dravol]=4096 [lab]=16384
                    [qex_image]=4096 [qex_segments]=8192 [dump]=16384 [paramfile]=16384 [chgdef]=4096)
read -r -a targets <<<"${ZKV_FUZZ_TARGETS:-engine text xml dravol lab qex_image qex_segments dump paramfile chgdef}"
for target in "${targets[@]}"; do
  if [ -z "${dict[$target]:-}" ]; then
    echo "unknown fuzz target: $target" >&2
    exit 2
  fi
done

# ZKV_FUZZ_CORES limits the cores used (default: all). The engine gets about half,
# the other targets share the rest.
cores=${ZKV_FUZZ_CORES:-$(nproc)}
others=0
for target in "${targets[@]}"; do [ "$target" = engine ] || others=$((others + 1)); done
engine_jobs=0
[ "$others" -lt "${#targets[@]}" ] && engine_jobs=$(( cores / 2 > 1 ? cores / 2 : 1 ))
share=1
[ "$others" -gt 0 ] && share=$(( (cores - engine_jobs) / others > 1 ? (cores - engine_jobs) / others : 1 ))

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
# Seeds of a target that is run.
runs() { [[ " ${targets[*]} " == *" $1 "* ]]; }
if runs engine; then seed "$root/tests/scripts" "$build/corpus/engine" '*.qx'; fi
if runs lab; then
  seed "$root/tests/scripts" "$build/corpus/lab" '*.json'
  seed "$root/samples" "$build/corpus/lab" '*.json'
  seed "$root/sim/tests/lab" "$build/corpus/lab" '*.json'
fi
for target in "${targets[@]}"; do
  seed "$root/tools/fuzz/corpus/$target" "$build/corpus/$target" '*'
  seed "$root/tools/fuzz/regressions/$target" "$build/corpus/$target" '*'
done

# libFuzzer with -jobs writes one log per job into the working directory.
run() {
  local target=$1 workers=$2
  (cd "$build/crashes/$target" &&
    "$build/tools/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
      -rss_limit_mb=4096 -dict="$root/tools/fuzz/${dict[$target]}" -jobs="$workers" -workers="$workers" \
      -artifact_prefix="$build/crashes/$target/" "$build/corpus/$target")
}

status=0
pids=()
for target in "${targets[@]}"; do
  if [ "$target" = engine ]; then
    run "$target" "$engine_jobs" & pids+=($!)
  else
    run "$target" "$share" & pids+=($!)
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done

echo "Crashes:"
find "$build/crashes" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) -print
exit $status
