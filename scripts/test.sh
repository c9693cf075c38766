#!/usr/bin/env bash
# Builds everything, then runs the whole test suite.
#   scripts/test.sh [CTEST OPTION...]   the options go to every stage's ctest: the main
#                                       suite, both sanitizer builds and the fuzz runs
#                                       (MVK_QUICK=1: the main suite only)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cd "$build_dir"
ctest --output-on-failure -j"$(nproc)" "$@"

# The sanitizer builds and the fuzz targets' short runs, each in its own build directory.
# MVK_QUICK=1 leaves them out.
if [ -z "${MVK_QUICK:-}" ]; then
  cd "$OLDPWD"
  scripts/sanitize.sh asan "$@"
  scripts/sanitize.sh tsan "$@"
  scripts/fuzz.sh "$@"
fi
