#!/usr/bin/env bash
# Installs what is missing, builds, and asks the online sources of your stored settings for one
# wallpaper address. Arguments are passed on to zorv-engine (default: --pick).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=$(scripts/build.sh)
[ $# -gt 0 ] || set -- --pick
exec "$build_dir/zorv-engine" "$@"
