#!/usr/bin/env bash
# Builds the benchmarks in Release (build-release/) and runs those behind the README's
# performance figures, each anchor in the same run as what it is compared with. The
# figures are printed and kept as JSON in build-release/bench/.
# Usage: scripts/bench.sh [--benchmark_repetitions=N ...]  (options go to every benchmark)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMVK_BUILD_DOS=OFF >/dev/null
cmake --build "$build_dir" -j8 --target terminal_bench viewer_benchmark mvkinstall demo_release children_bench
mkdir -p "$build_dir/bench"

run() {  # run NAME PROGRAM FILTER [OPTIONS...]
  local name=$1 program=$2 filter=$3
  shift 3
  echo "== $name"
  "$build_dir/$program" --benchmark_filter="$filter" \
    --benchmark_out="$build_dir/bench/$name.json" --benchmark_out_format=json "$@"
}

# Bytes to the terminal: the menu screen and the highlight moves, beside ncurses.
run terminal_bytes tests/machine/host/terminal/terminal_bench 'MenuBytes|NcursesMenuBytes' "$@"
# The viewer's own Down on a 32,767-line file of 51-55-character lines, in-process: near
# the top, in the middle, on the last page.
run viewer_moves tests/viewer/viewer_benchmark 'BM_HeadlessMove<Move::down>' "$@"

# The real program in an 80x25 pty.
export MVKINSTALL=$build_dir/machine/host/mvkinstall DEMO_RELEASE=$build_dir/demo-release
# Key to last byte in the viewer on the 32,767-line file of 61-character lines, at its start,
# middle and end, beside less on the same file.
run viewer_keys tests/machine/host/terminal/terminal_bench 'ViewerKeyToLastByte' "$@"
# CPU in the menu by what is open, beside the chip emulator alone.
run cpu_in_menu tests/machine/host/terminal/terminal_bench 'CpuInMenu|ChipEmulatorAlone' "$@"
# Start-up to the first visible fade step, in 24-bit and 256 colours.
run start_up tests/machine/host/terminal/terminal_bench 'StartToFirstFadeStep' "$@"
# 50 archives whose extractor exits at once, Enter to farewell, beside the same 50 extractors
# started by the benchmark alone.
run children tests/machine/host/children_bench 'FiftyQuickExtractors|FiftyExtractorsAlone' "$@"

# The DOS build's fades in dosbox at 3000 cycles, 10000 and max, from a build with the DOS
# programs (the default build; DOS_BUILD_DIR to use another).
dos_build=${DOS_BUILD_DIR:-build}
if [ -f "$dos_build/CMakeCache.txt" ] && grep -q '^MVK_BUILD_DOS:BOOL=ON' "$dos_build/CMakeCache.txt"; then
  cmake --build "$dos_build" -j8 --target dos_fade_benchmark
  echo "== dos_fades"
  "$dos_build/tests/machine/dos/dos_fade_benchmark" \
    --benchmark_out="$build_dir/bench/dos_fades.json" --benchmark_out_format=json "$@"
  # The check of a 4 MiB archive against INSTALL.SUM at 3000 cycles and max.
  cmake --build "$dos_build" -j8 --target dos_sum_benchmark
  echo "== dos_sum_check"
  "$dos_build/tests/machine/dos/dos_sum_benchmark" \
    --benchmark_out="$build_dir/bench/dos_sum_check.json" --benchmark_out_format=json "$@"
else
  echo "== dos_fades: skipped, $dos_build is not a build with MVK_BUILD_DOS=ON"
fi
