#!/usr/bin/env bash
# Fuzzes every parser of outside input with libFuzzer (Clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), in build-fuzz/.
#
#   scripts/fuzz.sh [SECONDS]   each target for SECONDS (default 60), two at a time; inputs that
#                               reach new code are merged into tests/fuzz/corpus/<target>/
#   scripts/fuzz.sh --check     each target over its committed corpus, then 20 s more on a
#                               scratch copy (the test command runs this)
#
# Every input has a time guard (-timeout): decoding is meant to grow linearly with the input,
# so an input that takes seconds is a failure. Findings are written to build-fuzz/findings/.
# Ends with one line per target: its executions per second, and "NAME: N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=run
seconds=${1:-60}
if [ "${1:-}" = "--check" ]; then
  mode=check
  seconds=20
fi
case "$seconds" in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS | --check]" >&2; exit 2 ;; esac

scripts/install-deps.sh clang libclang-rt-14-dev
targets=(html_anchors url_resolve settings gallery_rules image_decoders picture_size worker_answers)
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCH=OFF -DZORV_FUZZ=ON \
    -DZORV_SANITIZE=address,undefined >/dev/null
fi
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

findings=build-fuzz/findings
mkdir -p "$findings"
declare -A max_len=([html_anchors]=65536 [url_resolve]=4096 [settings]=16384 [gallery_rules]=4096
  [image_decoders]=262144 [picture_size]=262144 [worker_answers]=70000)
declare -A dictionary=([html_anchors]=html.dict [url_resolve]=url.dict [settings]=settings.dict
  [picture_size]=picture_size.dict)

# One target: the committed corpus (check) or a scratch one merged back (run); its log.
fuzz_one() {
  local target=$1 corpus=tests/fuzz/corpus/$1 scratch log
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorv-fuzz-$target.XXXXXX")
  log=build-fuzz/$target.log
  cp -r "$corpus/." "$scratch/"
  local options=(-max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2560
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/$target-")
  if [ -n "${dictionary[$target]:-}" ]; then options+=(-dict="tests/fuzz/${dictionary[$target]}"); fi
  local status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/tests/fuzz/fuzz_$target" "${options[@]}" "$scratch" >"$log" 2>&1 || status=$?
  if [ "$mode" = run ] && [ "$status" = 0 ]; then
    "build-fuzz/tests/fuzz/fuzz_$target" -merge=1 -max_len="${max_len[$target]}" \
      "$corpus" "$scratch" >>"$log" 2>&1 || status=$?
  fi
  rm -rf "$scratch"
  return "$status"
}

passed=0
failed=0
pids=()
names=()
finish() {
  local i=$1
  if wait "${pids[$i]}"; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAILED: ${names[$i]} (see build-fuzz/${names[$i]}.log and $findings/)" >&2
    grep -E "ERROR|SUMMARY|Test unit written" "build-fuzz/${names[$i]}.log" | head -5 >&2 || true
  fi
}
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids+=($!)
  names+=("$target")
  # Two at a time: one per core of the machines this runs on.
  if [ $(( ${#pids[@]} % 2 )) = 0 ]; then
    finish $(( ${#pids[@]} - 2 ))
    finish $(( ${#pids[@]} - 1 ))
  fi
done
if [ $(( ${#pids[@]} % 2 )) = 1 ]; then finish $(( ${#pids[@]} - 1 )); fi

for target in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$target.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build-fuzz/$target.log" | tail -1)
  echo "$target: ${runs:-?} executions, ${rate:-?} per second"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
