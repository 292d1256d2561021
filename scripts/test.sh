#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# ZORV_SANITIZE=address,undefined or ZORV_SANITIZE=thread runs it under a sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=$(scripts/build.sh)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp}"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
