#!/usr/bin/env bash
# Renders the demo release's screens into docs/screens/ (the pictures README.md shows): builds
# mvkpreview and the demo release, then runs mvkpreview in a fresh copy of the release.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${BUILD_DIR:-build}
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j8 --target mvkpreview demo_release
work=$(mktemp -d "${TMPDIR:-/tmp}/mvk-previews.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -R "$build_dir/demo-release/." "$work/"
out="$root/docs/screens"
mkdir -p "$out"
(cd "$work" && "$root/$build_dir/tools/preview/mvkpreview" "$out")
ls "$out"
