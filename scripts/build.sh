#!/usr/bin/env bash
# Configures and builds into build/ (or build-<sanitizers>/ with ZORV_SANITIZE set). Build output
# goes to standard error; the build folder's name is the one line on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="${ZORV_SANITIZE:-}"
build_dir="${ZORV_BUILD_DIR:-build${sanitize:+-${sanitize//,/-}}}"
cmake -S . -B "$build_dir" -G Ninja -DZORV_SANITIZE="$sanitize" ${ZORV_CMAKE_ARGS:-} >&2
cmake --build "$build_dir" -j "$(nproc)" >&2
echo "$build_dir"
