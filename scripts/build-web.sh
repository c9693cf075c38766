#!/usr/bin/env bash
# Builds the demo release's web page into OUTDIR: index.html and its files, to be served by any
# web server (python3 -m http.server in OUTDIR will do).
#   scripts/build-web.sh OUTDIR      BUILD_DIR names the build folder (default: build)
set -euo pipefail
if [ $# -ne 1 ] || [ -z "$1" ] || [ "${1:0:1}" = "-" ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
for tool in em++ npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is missing (scripts/setup.sh installs emscripten, node and npm)" >&2
    exit 1
  fi
done
if [ -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DMVK_BUILD_WEB=ON >/dev/null
else
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVK_BUILD_WEB=ON >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)" --target mvk_web
page=$(cd "$build_dir/web" && pwd)
if [ "$page" != "$out" ]; then
  rm -rf "$out/release"
  cp -R "$page/." "$out/"
fi
echo "$0: the page is in $out (cd there and run python3 -m http.server, then open http://localhost:8000/)"
