#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the Windows platform layer
# cross-built and run under Wine, then every test of the Linux build through CTest.
# ZORV_SANITIZE=address,undefined or ZORV_SANITIZE=thread runs the Linux build under a sanitizer
# (and skips the Windows layer, which the sanitizers do not cover); ZORV_SKIP_WINDOWS=1 skips it
# too. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ -z "${ZORV_SANITIZE:-}" ] && [ -z "${ZORV_SKIP_WINDOWS:-}" ]; then
  scripts/test-windows.sh
fi
build_dir=$(scripts/build.sh)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp}"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
