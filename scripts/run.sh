#!/usr/bin/env bash
# Installs what is missing, builds, and runs the wallpaper engine on its own for 15 seconds:
# a change at once, then one after each interval, on every monitor of the X11 display.
#
# With settings of your own (settings.json under $XDG_CONFIG_HOME, else ~/.config, in
# "Zorv Wallpaper Changer") it runs on them. Without, it leaves your settings alone and shows
# three sample wallpapers from a demo configuration in the build folder, a new one every 6 s.
# Arguments are passed on to zorv-engine instead (for example --once, --apply FILE, --pick).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=$(scripts/build.sh)
engine="$PWD/$build_dir/src/engine/zorv-engine"
[ $# -eq 0 ] || exec "$engine" "$@"

config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
if [ ! -f "$config_home/Zorv Wallpaper Changer/settings.json" ]; then
  demo="$PWD/$build_dir/demo"
  python3 scripts/make_sample_wallpapers.py "$demo/wallpapers"
  mkdir -p "$demo/config/Zorv Wallpaper Changer"
  python3 - "$demo" <<'PY'
import json, os, sys
demo = sys.argv[1]
settings = {"interval_minutes": 0.1, "local_mode": True,
            "local_folder": os.path.join(demo, "wallpapers")}
with open(os.path.join(demo, "config", "Zorv Wallpaper Changer", "settings.json"), "w") as out:
    json.dump(settings, out)
PY
  echo "No settings of yours yet: showing the sample wallpapers in $demo/wallpapers."
  export XDG_CONFIG_HOME="$demo/config"
fi
exec "$engine"
