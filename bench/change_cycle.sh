#!/usr/bin/env bash
# Times one whole change cycle, `zorv-engine --once`, against a loopback gallery: a category page
# without links (so the crawler falls back to the site's own page), the site's page, one detail
# page and a 5 MB 3840x2160 JPEG, set on two 1920x1080 monitors of a private Xvfb. Two
# yardsticks, timed in the same run: the floor, the same four fetches with curl followed by
# `zorv-engine --apply` of the image; and the same cycle of the engine as it was before pages,
# downloads and pictures moved into short-lived workers (the commit BASELINE_REV), which did
# all of it in its own process. The three take turns, RUNS times; the ratios of the cycle's
# median to both are printed, and the targets are at most 1.2 of the floor and 1.1 of the
# in-process cycle.
#
# Usage: bench/change_cycle.sh. Builds into build-bench-gallery/ with the loopback address as
# the gallery host, and BASELINE_REV (from this repository's history) into
# build-bench-baseline/ (bench/in_process_engine.sh). Tools are installed here when missing
# (as root or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-30}
build_dir=build-bench-gallery

tools=(xvfb x11-xserver-utils imagemagick curl python3)
scripts/install-deps.sh "${tools[@]}"

cmake -S . -B "$build_dir" -G Ninja -DZORV_GALLERY_HOST=127.0.0.1 -DZORV_BUILD_TESTS=OFF \
  -DZORV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target zorv-engine >/dev/null
engine="$root/$build_dir/src/engine/zorv-engine"

# The in-process engine, built from its own commit in a worktree of this repository.
in_process=$(bench/in_process_engine.sh)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TMPDIR="$work/home/tmp"
export XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$TMPDIR"

Xvfb -displayfd 3 -screen 0 3840x1080x24 -noreset -nolisten tcp 3>"$work/display" \
  >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
xrandr --setmonitor left 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor right 1920/508x1080/286+1920+0 none >/dev/null

site="$work/site"
mkdir -p "$site/nature" "$site/images/wallpapers"
echo '<p>nothing here yet</p>' >"$site/nature/index.html"
echo '<a href="/lake-12.html">Lake</a>' >"$site/index.html"
echo '<a href="/images/wallpapers/lake-3840x2160.jpg">3840x2160</a>' >"$site/lake-12.html"
image="$site/images/wallpapers/lake-3840x2160.jpg"
convert -size 3840x2160 -seed 7 plasma:fractal -quality 95 "$image"
echo "image: $(stat -c %s "$image") bytes"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
pids+=($!)
base="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -sf "$base/" >/dev/null && break; sleep 0.1; done

mkdir -p "$XDG_CONFIG_HOME/Zorv Wallpaper Changer"
printf '{"sources": ["%s/"], "categories": ["Nature"]}' "$base" \
  >"$XDG_CONFIG_HOME/Zorv Wallpaper Changer/settings.json"
"$engine" --once >"$work/once.log" 2>&1; grep -q "Selected detail page: $base/lake-12.html" "$work/once.log" \
  || { echo "the cycle did not crawl the loopback gallery:" >&2; cat "$work/once.log" >&2; exit 1; }

floor="curl -sf -o /dev/null $base/nature/ -o /dev/null $base/ -o /dev/null $base/lake-12.html"
floor+=" -o $work/fetched.jpg $base/images/wallpapers/lake-3840x2160.jpg && $engine --apply $work/fetched.jpg"

# The three take turns, run by run, so that whatever else the machine does falls on all of
# them alike; the medians are compared.
python3 - "$runs" "$engine --once" "$in_process --once" "$floor" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1])
names = ["cycle", "in-process", "floor"]
commands = dict(zip(names, sys.argv[2:5]))
times = {name: [] for name in names}
def run(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start
for name in names * 3:  # warm-up
    run(commands[name])
for turn in range(runs):
    for name in names[turn % 3:] + names[:turn % 3]:
        times[name].append(run(commands[name]))
median = {name: statistics.median(values) for name, values in times.items()}
floor = median["cycle"] / median["floor"]
before = median["cycle"] / median["in-process"]
print(f"medians of {runs} runs each, taking turns")
print(f"change cycle {median['cycle'] * 1000:.0f} ms, floor (curl + --apply) "
      f"{median['floor'] * 1000:.0f} ms: {floor:.2f} of the floor "
      f"(target <= 1.20: {'met' if floor <= 1.2 else 'MISSED'})")
print(f"in-process cycle {median['in-process'] * 1000:.0f} ms: the cycle with workers is "
      f"{before:.2f} of it (target <= 1.10: {'met' if before <= 1.1 else 'MISSED'})")
sys.exit(0 if floor <= 1.2 and before <= 1.1 else 1)
PY
