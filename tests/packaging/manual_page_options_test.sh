#!/usr/bin/env bash
# A manual page documents every option that its program's usage text names.
# Usage: manual_page_options_test.sh PROGRAM PAGE [ARGUMENT]
# ARGUMENT makes the program print its usage text; by default one that it does not know.
set -euo pipefail
program=$1
page=$2
asking=${3:---no-such-option}
options=$("$program" "$asking" 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u || true)
[ -n "$options" ] || { echo "FAIL: $program printed no options"; exit 1; }
for option in $options; do
  # In the page's source an option stands in a .B, .BI or .BR line, its hyphens as \-.
  escaped=${option//-/\\\\-}
  grep -q -- "^\.B[IR]\? .*$escaped" "$page" || { echo "FAIL: $option is not in $page"; exit 1; }
done
echo "ok: $(echo $options) documented in $page"
