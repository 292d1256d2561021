#!/usr/bin/env bash
# Installs what building and running need when it is missing, builds the programs (without the
# tests), and starts the desktop program on the display of $DISPLAY.
#
# On the very first run (no settings file yet) it points the program's settings at three sample
# wallpapers drawn into the build folder, so that the wallpaper changes at once; change the
# source in the window or in the settings file afterwards. Arguments run the engine's
# command-line program instead (for example --once, --apply FILE, --pick, or none of them:
# `scripts/run.sh --engine` runs the engine alone for 15 seconds).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run
build_dir=$(ZORV_CMAKE_ARGS="-DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCH=OFF ${ZORV_CMAKE_ARGS:-}" \
  scripts/build.sh)
engine="$PWD/$build_dir/src/engine/zorv-engine"
if [ $# -gt 0 ]; then
  [ "$1" = "--engine" ] && shift
  exec "$engine" "$@"
fi

settings="${XDG_CONFIG_HOME:-$HOME/.config}/Zorv Wallpaper Changer/settings.json"
if [ ! -f "$settings" ]; then
  samples="$PWD/$build_dir/sample-wallpapers"
  python3 scripts/make_sample_wallpapers.py "$samples"
  mkdir -p "$(dirname "$settings")"
  python3 - "$settings" "$samples" <<'PY'
import json, sys
with open(sys.argv[1], "w") as out:
    json.dump({"local_mode": True, "local_folder": sys.argv[2]}, out)
PY
  echo "First run: showing the sample wallpapers in $samples (settings: $settings)."
fi
exec "$PWD/$build_dir/src/app/zorv-wallpaper-changer"
