#!/usr/bin/env bash
# Builds the test suite under a sanitizer in its own build directory and runs it.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite
#                              (build-asan; the DOS build and the fuzz runs are left out)
#   scripts/sanitize.sh tsan   ThreadSanitizer over the host machine's threaded parts
#                              (timer thread, terminal thread, audio) in build-tsan
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-}
shift || true
jobs=$(nproc)

case "$kind" in
  asan)
    build_dir=build-asan
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    # The dos label needs the 16-bit build and dosbox, which no sanitizer can instrument.
    ctest_select=(-LE "dos|fuzz")
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ;;
  tsan)
    build_dir=build-tsan
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    # The suites that run the timer, terminal and audio threads.
    ctest_select=(-L "${TSAN_LABELS:-host|terminal|music|exit}")
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ;;
  *)
    echo "usage: $0 asan|tsan [ctest arguments]" >&2
    exit 64
    ;;
esac

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVK_BUILD_DOS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build_dir" -j"$jobs"
cd "$build_dir"
ctest --output-on-failure -j"$jobs" "${ctest_select[@]}" "$@"
