#!/usr/bin/env bash
# Configures and builds into build/ (or build-<sanitizer>/ with ZORV_SANITIZE set).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="${ZORV_SANITIZE:-}"
build_dir="${ZORV_BUILD_DIR:-build${sanitize:+-${sanitize//,/-}}}"
cmake -S . -B "$build_dir" -G Ninja -DZORV_SANITIZE="$sanitize" ${ZORV_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
echo "$build_dir"
