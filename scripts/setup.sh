#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, then configures and builds.
#   scripts/setup.sh [TARGET...]     (default: everything; targets limit the build to them)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build g++-multilib binutils clang libclang-rt-14-dev llvm
          libgtest-dev libgmock-dev libbenchmark-dev libadplug-dev libsdl2-dev libvterm-dev
          tmux dosbox sox pkg-config libansilove-dev libpng-dev libncurses-dev zlib1g-dev
          emscripten chromium valgrind zip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The web page's build and tests run node and npm; any installation of them will do.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
