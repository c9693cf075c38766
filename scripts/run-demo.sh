#!/usr/bin/env bash
# Builds everything, then runs the installer in this terminal on the demo release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${BUILD_DIR:-build}
exec "$build_dir/run-demo"
