#!/usr/bin/env bash
# A long soak of the desktop program: its window and tray on a private two-monitor Xvfb with
# openbox and trayer, a 5-second interval, changes alternating between a loopback gallery (a
# category page, detail pages, 3840x2160 JPEGs) and a local folder (gone for 30 s, when the
# program asks the gallery, then there for 30 s), Ctrl+Alt+W every 3 s, and the window shown (by
# a second start) and closed to the tray every 30 s in turn. One picture per monitor is on: for
# 60 s the desktop has two monitors (each gets a picture of its own), then one for 60 s (one
# picture), in turn.
#
# Every 10 s it samples the program's resident memory, open descriptors and threads, and the
# files in its working folder (beside the folder of kept downloads) and in that folder. It prints the medians of the
# first and the last tenth of the samples and checks them: memory within 5 MiB, descriptors,
# threads and files no higher at the end.
#
# Usage: bench/soak.sh MINUTES (default 30). Builds into build-bench-gallery/ with the loopback
# address as the gallery host. The samples are kept in build-bench-gallery/soak.csv.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=${1:-30}
build_dir=build-bench-gallery

scripts/install-deps.sh xvfb x11-xserver-utils openbox trayer xdotool wmctrl libjpeg-turbo-progs \
  curl python3
cmake -S . -B "$build_dir" -G Ninja -DZORV_GALLERY_HOST=127.0.0.1 -DZORV_BUILD_TESTS=OFF \
  -DZORV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target zorv-wallpaper-changer >/dev/null
app="$root/$build_dir/src/app/zorv-wallpaper-changer"

work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TMPDIR="$work/home/tmp"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
working="$XDG_CACHE_HOME/zorv-wallpaper-changer"
mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

Xvfb -displayfd 3 -screen 0 3840x1080x24 -noreset -nolisten tcp 3>"$work/display" \
  >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
xrandr --setmonitor left 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor right 1920/508x1080/286+1920+0 none >/dev/null
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  >/dev/null 2>&1 &
pids+=($!)

# The gallery: a category page linking four detail pages, each with one 4K picture.
site="$work/site"
mkdir -p "$site/nature" "$site/images/wallpapers"
python3 - "$site" <<'PY'
import pathlib, subprocess, sys
site = pathlib.Path(sys.argv[1])
width, height = 3840, 2160
links = []
for n in range(4):
    # Smooth colour ramps with a little texture: a JPEG of a few megabytes, as photos are.
    row = bytearray()
    for x in range(width):
        row += bytes(((x * (n + 1)) % 256, (x // 15 + 60 * n) % 256, (x * 7 // 3) % 256))
    rows = bytearray()
    for y in range(height):
        shift = (y * (n + 3)) % width * 3
        rows += row[shift:] + row[:shift]
    ppm = b"P6 %d %d 255\n" % (width, height) + bytes(rows)
    name = f"scene-{n}-{width}x{height}.jpg"
    jpeg = subprocess.run(["cjpeg", "-quality", "92"], input=ppm, capture_output=True, check=True)
    (site / "images" / "wallpapers" / name).write_bytes(jpeg.stdout)
    (site / f"scene-{n}.html").write_text(f'<a href="/images/wallpapers/{name}">{width}x{height}</a>')
    links.append(f'<a href="/scene-{n}.html">Scene {n}</a>')
(site / "nature" / "index.html").write_text("\n".join(links))
(site / "index.html").write_text("\n".join(links))
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
pids+=($!)
base="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -sf "$base/" >/dev/null && break; sleep 0.1; done

# The local folder: three 1920x1080 pictures.
python3 - "$work/local" <<'PY'
import pathlib, subprocess, sys
folder = pathlib.Path(sys.argv[1])
folder.mkdir()
for n in range(3):
    row = b"".join(bytes(((x + 80 * n) % 256, (x // 8) % 256, (255 - x) % 256))
                   for x in range(1920))
    ppm = b"P6 1920 1080 255\n" + row * 1080
    jpeg = subprocess.run(["cjpeg", "-quality", "90"], input=ppm, capture_output=True, check=True)
    (folder / f"local-{n}.jpg").write_bytes(jpeg.stdout)
PY

mkdir -p "$XDG_CONFIG_HOME/Zorv Wallpaper Changer"
printf '{"sources": ["%s/"], "categories": ["Nature"], "interval_minutes": 0.084, "local_mode": true, "local_folder": "%s", "per_monitor": true}' \
  "$base" "$work/folder" >"$XDG_CONFIG_HOME/Zorv Wallpaper Changer/settings.json"
# The gallery first: both kinds of change come within the first tenth of the soak.
mv "$work/local" "$work/away"

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
for _ in $(seq 100); do grep -q "Settings" "$work/app.log" 2>/dev/null && break; sleep 0.1; done

samples="$root/$build_dir/soak.csv"
echo "seconds,rss_kib,descriptors,threads,temp_files,kept_files" >"$samples"
sample() {
  local rss threads descriptors temp kept
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$app_pid/status")
  descriptors=$(find "/proc/$app_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)
  temp=$(find "$working" -mindepth 1 -maxdepth 1 ! -name daily_wallpaper_changer_cache | wc -l)
  kept=$( (find "$working/daily_wallpaper_changer_cache" -type f 2>/dev/null || true) | wc -l)
  echo "$1,$rss,$descriptors,$threads,$temp,$kept" >>"$samples"
}

start=$(date +%s)
end=$((start + minutes * 60))
next_sample=$start
tick=0
while [ "$(date +%s)" -lt "$end" ]; do
  kill -0 "$app_pid" 2>/dev/null || { echo "the program ended:" >&2; tail -20 "$work/app.log" >&2; exit 1; }
  now=$(date +%s)
  if [ "$now" -ge "$next_sample" ]; then
    sample $((now - start))
    next_sample=$((next_sample + 10))
  fi
  xdotool key ctrl+alt+w
  tick=$((tick + 1))
  # Every 60 s the second monitor goes or comes back.
  if [ $((tick % 20)) = 0 ]; then
    if xrandr --listmonitors | grep -q ' right'; then xrandr --delmonitor right >/dev/null
    else xrandr --setmonitor right 1920/508x1080/286+1920+0 none >/dev/null; fi
  fi
  # Every 30 s the local folder comes or goes, and the window is shown or closed in between.
  if [ $((tick % 10)) = 0 ]; then
    if [ -d "$work/folder" ]; then mv "$work/folder" "$work/away"; else mv "$work/away" "$work/folder"; fi
  elif [ $((tick % 10)) = 5 ]; then
    if [ $((tick % 20)) = 5 ]; then wmctrl -c "Zorv Wallpaper Changer" || true
    else "$app" >/dev/null 2>&1 || true; fi
  fi
  sleep 3
done
sample $(( $(date +%s) - start ))

changes=$(grep -c "^Setting wallpaper...$" "$work/app.log" || true)
downloads=$(grep -c "^Downloading " "$work/app.log" || true)
locals=$(grep -c "^Picked local: " "$work/app.log" || true)
each_own=$(grep -c "^Finding new wallpapers for 2 monitors...$" "$work/app.log" || true)
echo "soak: $minutes min, $changes wallpapers set ($downloads downloaded, $locals local;" \
  "$each_own changes with a picture for each of two monitors)"
python3 - "$samples" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1])))
tenth = max(1, len(rows) // 10)
first, last = rows[:tenth], rows[-tenth:]
ok = True
for key, unit, limit in (("rss_kib", "KiB", 5 * 1024), ("descriptors", "", 0), ("threads", "", 0),
                         ("temp_files", "", 0), ("kept_files", "", 0)):
    a = statistics.median(float(r[key]) for r in first)
    b = statistics.median(float(r[key]) for r in last)
    # Kept downloads fill up to their bound; they may grow while the first tenth is sampled.
    bound = 10 if key == "kept_files" else a + limit
    met = b <= bound
    ok &= met
    print(f"{key}: first tenth {a:.0f}{unit}, last tenth {b:.0f}{unit} "
          f"({'flat' if met else 'GROWS'})")
print(f"{len(rows)} samples; " + ("targets met" if ok else "targets MISSED"))
sys.exit(0 if ok else 1)
PY
