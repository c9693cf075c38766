#!/usr/bin/env bash
# Builds the installer and the demo release (nothing else), then runs the installer in this
# terminal on a fresh copy of the demo release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh mvkinstall demo_release
build_dir=${BUILD_DIR:-build}
exec "$build_dir/run-demo"
