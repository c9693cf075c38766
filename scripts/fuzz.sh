#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs them.
#   scripts/fuzz.sh [CTEST OPTION...]    each target for its short fixed run count (ctest -L fuzz)
#   scripts/fuzz.sh --long SECONDS [T..] each target (or the named ones) for SECONDS, all in
#                                        parallel; logs and the counts in build-fuzz/long/
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-fuzz
jobs=$(nproc)

# Everything is built with coverage and the sanitizers; the fuzz targets add libFuzzer's main.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMVK_FUZZ=ON -DMVK_BUILD_DOS=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build_dir" -j"$jobs" --target fuzz_targets

if [ "${1:-}" != "--long" ]; then
  cd "$build_dir"
  exec ctest --output-on-failure -j"$jobs" -L fuzz "$@"
fi

seconds=${2:?--long needs a number of seconds}
shift 2
# targets.txt: one target a line, its name and its longest input.
declare -A max_len
while read -r name len; do max_len[$name]=$len; done < "$build_dir/tests/fuzz/targets.txt"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cut -d' ' -f1 "$build_dir/tests/fuzz/targets.txt")
fi
out="$build_dir/long"
mkdir -p "$out"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus-$t" "$out/artifacts-$t"
  # New finds go to the first corpus directory; the seeds in the repository stay as they are.
  "$build_dir/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="${max_len[$t]:-4096}" \
    -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts-$t/" \
    "$out/corpus-$t" "tests/fuzz/corpus/$t" >"$out/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "${targets[$i]}: FAILED (see $out/${targets[$i]}.log)"; status=1; }
done
for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$out/$t.log" | tail -1 | grep -o '[0-9]*' || true)
  corpus=$(ls "$out/corpus-$t" | wc -l)
  echo "$t: ${runs:-?} runs in ${seconds} s, coverage ${cov:-?}, corpus $corpus files"
done | tee "$out/summary.txt"
exit $status
