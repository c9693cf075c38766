#!/usr/bin/env bash
# The DOS build follows the headers its objects read: in a copy of the source tree, a changed
# constant in install/install.h rebuilds INSTALL.EXE, and a rebuild with nothing changed
# leaves it alone.
# Usage: header_tracking_test.sh SOURCE_DIR GENERATOR
set -euo pipefail
source_dir=$1
generator=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/mvk-dos-headers.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files of the tree as a fresh clone would have them, with whatever is new and not ignored.
mkdir "$work/src"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$source_dir" && xargs -0 cp --parents -t "$work/src" 2>/dev/null) ||
  fail "cannot copy the source tree (is $source_dir a git checkout?)"

build() {
  cmake --build "$work/build" --target dos_install -j"${MVK_TEST_JOBS:-4}" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "the DOS build failed"; }
}

cmake -S "$work/src" -B "$work/build" -G "$generator" -DMVK_BUILD_TESTS=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configure failed"; }
build
exe=$work/build/dos/INSTALL.EXE
[ -f "$exe" ] || fail "no INSTALL.EXE after the first build"
first=$(md5sum <"$exe")

build
[ "$(md5sum <"$exe")" = "$first" ] || fail "a rebuild with nothing changed changed INSTALL.EXE"

header=$work/src/install/install.h
grep -q 'install_failed_exit_code = 1;' "$header" || fail "install.h no longer holds the constant this test changes"
sleep 1  # a coarse file clock must still see the header as newer than the objects
sed -i 's/install_failed_exit_code = 1;/install_failed_exit_code = 7;/' "$header"
build
[ "$(md5sum <"$exe")" != "$first" ] || fail "INSTALL.EXE did not change after install/install.h changed"
echo "INSTALL.EXE rebuilt after a header change"
