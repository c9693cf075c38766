#!/usr/bin/env bash
# Builds tests under a sanitizer in their own build directory and runs them.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer over the whole
#                              suite (build-asan), all but the DOS build, which is 16-bit code
#                              run in dosbox and cannot be instrumented, and the web page,
#                              which em++ builds and Chromium runs
#   scripts/sanitize.sh tsan   ThreadSanitizer over what runs threads (build-tsan): the host
#                              machine's real-time timer, the terminal front end's threads and
#                              the sound output's threads, through the host tests, the sound
#                              tests and the real mvkinstall in tmux
# Reports of every process, the ones inside tmux panes too, are kept in <build>/sanitizer-logs
# and shown at the end; any report fails the run. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-}
shift || true
jobs=$(nproc)

case "$kind" in
  asan)
    build_dir=build-asan
    # The sanitizers' instrumentation makes g++ 12 see uninitialised values inside <regex>
    # and <functional> that are not there.
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    flags="$flags -Wno-maybe-uninitialized"
    targets=(all)
    ;;
  tsan)
    build_dir=build-tsan
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    targets=(mvkinstall demo_release host_child host_tests host_child_fds_test host_high_pass_test
             music_sound_test exit_paths_test)
    ;;
  *)
    echo "usage: $0 asan|tsan [ctest arguments]" >&2
    exit 64
    ;;
esac

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVK_BUILD_DOS=OFF -DMVK_BUILD_WEB=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
for t in "${targets[@]}"; do cmake --build "$build_dir" -j"$jobs" --target "$t"; done

logs="$PWD/$build_dir/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=1:log_path=$logs/asan:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$logs/tsan:${TSAN_OPTIONS:-}"

cd "$build_dir"
status=0
if [ "$kind" = asan ]; then
  ctest --output-on-failure -j"$jobs" -LE "dos|web" "$@" || status=$?
else
  ctest --output-on-failure -j"$jobs" -L "host|exit" "$@" || status=$?
  ctest --output-on-failure -j"$jobs" -R "_in_tmux$" "$@" || status=$?
fi

if [ -n "$(ls -A "$logs")" ]; then
  for f in "$logs"/*; do
    echo "=== $f"
    cat "$f"
  done
  echo "$kind: sanitizer reports above" >&2
  status=1
fi
exit $status
