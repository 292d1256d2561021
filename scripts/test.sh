#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the Windows program
# cross-built (its libraries too, once per machine) with the Windows platform layer's tests run
# under Wine, then every test of the Linux build through CTest, the Windows program's own tests
# under Wine among them; last, every fuzz target over its corpus (scripts/fuzz.sh --check).
# ZORV_SANITIZE=address,undefined or ZORV_SANITIZE=thread runs the Linux build under a sanitizer
# (and skips the Windows program, which the sanitizers do not cover); ZORV_SKIP_WINDOWS=1 skips
# it too (and the fuzzing, which has sanitizers of its own); ZORV_SKIP_FUZZ=1 skips the fuzzing.
# Static analysis (scripts/analyze.sh) runs on the plain build after the tests;
# ZORV_SKIP_ANALYSIS=1 skips it.
# Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
windows_build=
if [ -z "${ZORV_SANITIZE:-}" ] && [ -z "${ZORV_SKIP_WINDOWS:-}" ]; then
  scripts/test-windows.sh
  windows_build="${ZORV_WINDOWS_BUILD_DIR:-$PWD/build-windows}"
fi
# The tests and benchmarks on, also in a build folder that scripts/run.sh configured without.
build_dir=$(ZORV_CMAKE_ARGS="-DZORV_BUILD_TESTS=ON -DZORV_BUILD_BENCH=ON ${ZORV_CMAKE_ARGS:-} \
  -DZORV_WINDOWS_BUILD_DIR=$windows_build" scripts/build.sh)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp}"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
if [ -z "${ZORV_SANITIZE:-}" ] && [ -z "${ZORV_SKIP_ANALYSIS:-}" ]; then
  scripts/analyze.sh "$build_dir"
fi
# The fuzz targets over their committed corpora and 20 s more each (a Clang build of its own).
if [ -z "${ZORV_SANITIZE:-}" ] && [ -z "${ZORV_SKIP_FUZZ:-}" ]; then
  scripts/fuzz.sh --check
fi
