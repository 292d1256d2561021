#!/usr/bin/env bash
# The house style, checked: lists every C++ file of the tree that differs from what clang-format
# (Debian's package clang-format) makes of it under .clang-format, and fails when there is one.
# With --fix, formats those files in place instead. Generated tables (*.inc) stay as generated.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format="${CLANG_FORMAT:-clang-format}"

mapfile -d '' files < <(find src tests bench -path tests/data -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -type f -print0 | sort -z)
if [ "${1:-}" = --fix ]; then
  "$clang_format" -i "${files[@]}"
  exit 0
fi
differing=0
for file in "${files[@]}"; do
  if ! "$clang_format" --dry-run --Werror "$file" 2>/dev/null; then
    echo "not formatted: $file (scripts/check-format.sh --fix formats it)"
    differing=$((differing + 1))
  fi
done
echo "house style: ${#files[@]} files, $differing not formatted"
[ "$differing" -eq 0 ]
