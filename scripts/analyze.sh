#!/usr/bin/env bash
# Static analysis of our own code, as part of the test command: clang-tidy with the checks in
# .clang-tidy on every source file under src/ that the Linux build compiles, and clazy's first
# two levels on the Qt program (src/app). Any warning fails the run.
#   scripts/analyze.sh [BUILD_DIR]   a build folder configured by scripts/build.sh (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir="${1:-build}"
[ -f "$build_dir/compile_commands.json" ] || {
  echo "No $build_dir/compile_commands.json: build with scripts/build.sh first" >&2
  exit 1
}
# Generated sources (moc, configured headers) are the tools' code, not ours.
mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\?$/\1/p' "$build_dir/compile_commands.json" |
  grep "^$root/src/" | sort -u)
mapfile -t app_sources < <(printf '%s\n' "${sources[@]}" | grep "^$root/src/app/")

echo "clang-tidy: ${#sources[@]} files"
run-clang-tidy -p "$build_dir" -j "$(nproc)" -quiet "${sources[@]}" >"$build_dir/clang-tidy.log" 2>&1 ||
  { grep -E '(warning|error): ' "$build_dir/clang-tidy.log" | sort -u; exit 1; }

echo "clazy: ${#app_sources[@]} files"
printf '%s\n' "${app_sources[@]}" |
  xargs -P "$(nproc)" -n 1 clazy-standalone -p "$build_dir" --checks=level0,level1 \
    --header-filter="^$root/src/" --extra-arg=-Werror >"$build_dir/clazy.log" 2>&1 ||
  { grep -E '(warning|error): ' "$build_dir/clazy.log" | sort -u; exit 1; }
echo "Static analysis: no warnings"
