#!/usr/bin/env bash
# Builds the console (Release) and runs the sample script unattended against the
# sample lab: it lists the simulated drives, writes a block to one, reads it back and
# compares. The script's session and global messages appear in the terminal and the
# exit code is the script's. Without a display the console runs in a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZKV_BUILD_TESTS=OFF -DZKV_WERROR=ON >/dev/null
cmake --build build/release --target ZKV -j"$(nproc)"

cd samples
export ZKV_LAB=lab.json
zkv=../build/release/console/ZKV
status=0
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a "$zkv" -stdout disk.qx || status=$?
else
  "$zkv" -stdout disk.qx || status=$?
fi
exit "$status"
