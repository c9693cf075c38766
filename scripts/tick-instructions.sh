#!/usr/bin/env bash
# Instructions of one music tick on the host machine (the engine and the emulated ports), as
# callgrind counts them over many ticks of our tune: repeatable, unlike a timing.
#   scripts/tick-instructions.sh [BUILD_DIR] [TICKS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
ticks=${2:-1000}
program="$build_dir/tests/music/music_tick_instructions"
cmake --build "$build_dir" --target music_tick_instructions >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/callgrind.out" \
  "$program" "$ticks" 2>"$out/log" >/dev/null
collected=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/log")
echo "$((collected / ticks)) instructions per tick ($collected over $ticks ticks)"
