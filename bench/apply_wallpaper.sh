#!/usr/bin/env bash
# Times whole wallpaper changes, each a fresh process, on a private Xvfb whose 3840x1080 screen
# is split into two 1920x1080 monitors: `zorv-engine --apply` against
# `xwallpaper --zoom`, `hsetroot -fill` and `feh --bg-fill`, for a 3840x2160 JPEG, a 7680x4320
# JPEG and a 1920x1080 PNG. Prints every time as a ratio to the other setters' times.
# Target, for the 3840x2160 JPEG: at most 0.8 of xwallpaper's time and 0.5 of hsetroot's.
# Then one picture per monitor: two different 3840x2160 JPEGs, one a monitor, against that one
# JPEG on both. Target: at most 1.2 times as long (the two decodes run at once).
# Last, both cases against the engine as it was when it decoded in its own process
# (bench/in_process_engine.sh), taking turns run by run. Target: at most 1.1 times as long.
#
# Usage: bench/apply_wallpaper.sh [BUILD_DIR] (default: build). Builds zorv-engine there.
# The comparison tools are installed here when missing (as root or with sudo); the project's
# own build and tests do not need them.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
runs=${RUNS:-20}

tools=(xvfb x11-xserver-utils imagemagick hyperfine xwallpaper hsetroot feh)
scripts/install-deps.sh "${tools[@]}"

cmake --build "$build_dir" --target zorv-engine >/dev/null
engine=$(realpath "$build_dir/src/engine/zorv-engine")
in_process=$(bench/in_process_engine.sh)

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# feh and the others must not write into the real home folder.
export HOME="$work"

# -displayfd: the server picks a free display and writes its number when it is ready.
Xvfb -displayfd 3 -screen 0 3840x1080x24 -noreset -nolisten tcp 3>"$work/display" \
  >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
xrandr --setmonitor left 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor right 1920/508x1080/286+1920+0 none >/dev/null
monitors=$(xrandr --listmonitors | head -n 1)
[ "$monitors" = "Monitors: 2" ] || { echo "expected two monitors, got: $monitors" >&2; exit 1; }

echo "Making test pictures..."
# A fractal plasma looks and compresses like a photograph; flat colours would flatter decoders.
convert -size 3840x2160 -seed 7 plasma:fractal -blur 0x1 -quality 90 "$work/uhd.jpg"
convert -size 3840x2160 -seed 11 plasma:fractal -blur 0x1 -quality 90 "$work/uhd-2.jpg"
convert "$work/uhd.jpg" -resize 7680x4320 -quality 90 "$work/8k.jpg"
convert "$work/uhd.jpg" -resize 1920x1080 "$work/hd.png"

report="$work/report.txt"
for picture in uhd.jpg 8k.jpg hd.png; do
  file="$work/$picture"
  hyperfine --shell=none --warmup 3 --runs "$runs" --export-json "$work/$picture.json" \
    --command-name ours "$engine --apply $file" \
    --command-name xwallpaper "xwallpaper --zoom $file" \
    --command-name hsetroot "hsetroot -fill $file" \
    --command-name feh "feh --bg-fill --no-fehbg $file" >/dev/null
done

hyperfine --shell=none --warmup 3 --runs "$runs" --export-json "$work/per-monitor.json" \
  --command-name one "$engine --apply $work/uhd.jpg" \
  --command-name two "$engine --apply $work/uhd.jpg $work/uhd-2.jpg" >/dev/null

python3 - "$work" "$runs" "$engine" "$in_process" <<'PY'
import json, statistics, subprocess, sys, time
work, runs, engine, in_process = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
failed = False
results = json.load(open(f"{work}/per-monitor.json"))["results"]
mean = {r["command"]: r["mean"] for r in results}
ratio = mean["two"] / mean["one"]
print(f"two 4K JPEGs, one per monitor: {ratio:.2f} of one on both "
      f"({mean['two'] * 1000:.0f} ms against {mean['one'] * 1000:.0f} ms)")
print(f"  target (<= 1.20): {'met' if ratio <= 1.2 else 'MISSED'}")
failed |= ratio > 1.2
for picture in ("uhd.jpg", "8k.jpg", "hd.png"):
    results = json.load(open(f"{work}/{picture}.json"))["results"]
    mean = {r["command"]: r["mean"] for r in results}
    ratios = ", ".join(f"{mean['ours'] / mean[tool]:.2f} of {tool}"
                       for tool in ("xwallpaper", "hsetroot", "feh"))
    print(f"{picture}: ours takes {ratios}")
    if picture == "uhd.jpg":
        ok = mean["ours"] <= 0.8 * mean["xwallpaper"] and mean["ours"] <= 0.5 * mean["hsetroot"]
        print(f"  target (<= 0.80 of xwallpaper, <= 0.50 of hsetroot): {'met' if ok else 'MISSED'}")
        failed |= not ok

# Against the in-process engine: the four take turns, run by run, so that whatever else the
# machine does falls on all of them alike; the medians are compared.
cases = {"one 4K JPEG on both monitors": [f"{work}/uhd.jpg"],
         "two 4K JPEGs, one per monitor": [f"{work}/uhd.jpg", f"{work}/uhd-2.jpg"]}
commands = [(case, who, [program, "--apply", *pictures])
            for case, pictures in cases.items()
            for who, program in (("ours", engine), ("in-process", in_process))]
times = {(case, who): [] for case, who, _ in commands}
def run(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start
for _, _, command in commands * 3:  # warm-up
    run(command)
for turn in range(runs):
    for case, who, command in commands[turn % 4:] + commands[:turn % 4]:
        times[(case, who)].append(run(command))
for case in cases:
    ours = statistics.median(times[(case, "ours")])
    before = statistics.median(times[(case, "in-process")])
    ratio = ours / before
    print(f"{case}: {ratio:.2f} of the in-process engine ({ours * 1000:.0f} ms against "
          f"{before * 1000:.0f} ms, medians of {runs} runs each)")
    print(f"  target (<= 1.10): {'met' if ratio <= 1.1 else 'MISSED'}")
    failed |= ratio > 1.1
sys.exit(1 if failed else 0)
PY
