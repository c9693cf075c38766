#!/bin/sh
# Runs INSTALL.EXE in dosbox on a fresh copy of the demo release.
#   tools/dos/run-demo-dosbox.sh [BUILD_DIR]     (default: build)
set -e
build=${1:-build}
release=$build/demo-release
for f in "$build/dos/INSTALL.EXE" "$build/dos/XTR.EXE" "$release/install.dat"; do
    [ -f "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/mvk-dos-demo.XXXXXX")
# The hosted build's xtr.exe is a shell script; under DOS the extractor is XTR.EXE.
for f in "$release"/*; do
    case $(basename "$f") in xtr.exe) ;; *) cp "$f" "$work/" ;; esac
done
cp "$build/dos/INSTALL.EXE" "$build/dos/XTR.EXE" "$work/"
echo "The demo release is in $work (drive C: in dosbox)"
exec dosbox -c "mount c \"$work\"" -c "c:" -c "install"
