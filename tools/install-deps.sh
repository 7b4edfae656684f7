#!/usr/bin/env bash
# Installs the Debian packages ZKV needs to build and test. Idempotent: only packages
# that are missing are installed, and apt is not touched when nothing is missing.
# With --bench it also installs what the benchmark compares against.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev nlohmann-json3-dev libssl-dev
  libwxgtk3.2-dev xvfb xauth x11-utils imagemagick
  nlohmann-json3-dev libblkid-dev libusb-1.0-0-dev python3
  xterm
)
# The benchmark's peer (tools/bench/run.sh), never needed by the build or the tests.
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(lua5.4)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
