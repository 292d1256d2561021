#!/usr/bin/env bash
# Builds zorv-engine as it was before pages, downloads and pictures moved into short-lived
# workers (the commit BASELINE_REV of this repository), which did all of it in its own process,
# and prints its path. Built once into build-bench-baseline/ (a worktree and its build); the
# benchmarks compare the engine of today against it in the same run.
#
# Usage: bench/in_process_engine.sh. The gallery host is the loopback address, as the change
# cycle's loopback gallery needs; setting a picture does not use it.
set -euo pipefail
cd "$(dirname "$0")/.."
baseline_rev=${BASELINE_REV:-350eff68984da25cf9557ca5aeb4f34627950604}
baseline_dir=build-bench-baseline
if [ ! -x "$baseline_dir/build/src/engine/zorv-engine" ]; then
  rm -rf "$baseline_dir"
  git worktree prune
  git worktree add --detach "$baseline_dir/source" "$baseline_rev" >/dev/null
  cmake -S "$baseline_dir/source" -B "$baseline_dir/build" -G Ninja -DZORV_GALLERY_HOST=127.0.0.1 \
    -DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$baseline_dir/build" --target zorv-engine >/dev/null
fi
echo "$PWD/$baseline_dir/build/src/engine/zorv-engine"
