#!/usr/bin/env bash
# Start time, idle memory and idle CPU of the desktop program against a minimal Qt 6 Widgets
# program (bench/minimal_qt_window.cpp: one 850x650 window, a style sheet, a few buttons and a
# tray icon),
# both on the same private X11 desktop: Xvfb (3840x1080 as two monitors), openbox, trayer.
#
#   start:  process start to its window being mapped (viewable), median of RUNS runs each
#   memory: VmRSS after IDLE_MEMORY_SECONDS idle, ours hidden to the tray by a close request
#   CPU:    utime+stime over IDLE_CPU_SECONDS idle, as a share of one core
# Targets: start at most 1.5 times the minimal program's, memory at most 1.2 times (the web and
# the pictures are handled by short-lived workers, never in the program itself), CPU below
# 0.1 %.
#
# Our program runs in a temporary HOME whose settings use local mode over one picture, so it
# never goes to the network. Usage: bench/app_start.sh [BUILD_DIR] (default: build).
# hyperfine cannot see a window being mapped, so the timing loop is here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${1:-build}
runs=${RUNS:-20}
idle_memory=${IDLE_MEMORY_SECONDS:-10}
idle_cpu=${IDLE_CPU_SECONDS:-60}

# The desktop pieces are what the end-to-end tests use too; x11-utils (xprop) and imagemagick
# only this script needs. Installed here when missing (as root or with sudo).
tools=(xvfb x11-xserver-utils x11-utils openbox trayer xdotool wmctrl imagemagick dbus-daemon)
scripts/install-deps.sh "${tools[@]}"

cmake --build "$build_dir" --target zorv-wallpaper-changer bench_minimal_qt_window >/dev/null
ours=$(realpath "$build_dir/src/app/zorv-wallpaper-changer")
minimal=$(realpath "$build_dir/bench/bench_minimal_qt_window")
our_title="Zorv Wallpaper Changer"
minimal_title="Minimal Qt Window"

work=$(mktemp -d)
# A session's runtime folder is a tmpfs (/run/user/UID), and the program keeps its single-instance
# lock file there, which Qt flushes to disk: a runtime folder on disk would time a disk flush
# that no session pays. /dev/shm is a tmpfs; without it the folder stays in the temporary HOME.
runtime=
if [ -d /dev/shm ] && [ -w /dev/shm ]; then runtime=$(mktemp -d /dev/shm/zorv-run.XXXXXX); fi
children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work" ${runtime:+"$runtime"}
}
trap cleanup EXIT

# Nothing of the session this runs in may reach the programs: they see only this desktop.
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP XDG_SESSION_TYPE DESKTOP_SESSION KDE_FULL_SESSION \
  GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID SWAYSOCK WAYLAND_DISPLAY \
  DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORMTHEME QT_SCALE_FACTOR
export QT_QPA_PLATFORM=xcb
# The update check stays on this machine: a proxy on 127.0.0.1 where nothing listens.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9
unset no_proxy NO_PROXY all_proxy ALL_PROXY
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="${runtime:-$HOME/run}"
export TMPDIR="$HOME/tmp"
mkdir -p "$XDG_CONFIG_HOME/Zorv Wallpaper Changer" "$XDG_RUNTIME_DIR" "$TMPDIR" "$HOME/Pictures"
chmod 700 "$XDG_RUNTIME_DIR"
# A photograph-like picture: the first change decodes and scales it while the window starts.
convert -size 1920x1080 -seed 7 plasma:fractal -blur 0x1 "$HOME/Pictures/plasma.png"
cat >"$XDG_CONFIG_HOME/Zorv Wallpaper Changer/settings.json" <<EOF
{
    "sources": [],
    "interval_minutes": 5,
    "resolutions": [],
    "categories": [],
    "history": [],
    "local_mode": true,
    "local_folder": "$HOME/Pictures",
    "search_tags": []
}
EOF

# -displayfd: the server picks a free display and writes its number when it is ready.
Xvfb -displayfd 3 -screen 0 3840x1080x24 -noreset -nolisten tcp 3>"$work/display" \
  >/dev/null 2>&1 &
children+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
xrandr --setmonitor left 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor right 1920/508x1080/286+1920+0 none >/dev/null

# A session bus, as every desktop session has (without one, the tray icon's D-Bus client would
# try to start a bus of its own).
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
children+=("$(sed -n 2p <<<"$bus")")

openbox --sm-disable >/dev/null 2>&1 &
children+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && break; sleep 0.1; done
# Without a tray a close minimises the window instead of hiding it.
trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &
children+=($!)
for _ in $(seq 100); do xwininfo -root -tree | grep -q '("panel" "trayer")' && break; sleep 0.1; done

now_us() { echo "${EPOCHREALTIME/./}"; }

# Whether a viewable window has exactly this title.
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

# The window manager lists every window it manages in _NET_CLIENT_LIST and maps it in the same
# step; watching the list (rather than polling with a tool started over and over, which takes
# tens of milliseconds a round and competes for the CPU) gives the moment of mapping.
coproc SPY { exec stdbuf -oL xprop -root -spy _NET_CLIENT_LIST 2>/dev/null; }
children+=("$SPY_PID")
# Reads the list's changes until it holds $1 windows (the ids are the only lower-case x's).
wait_for_clients() {
  local line xs
  while read -r -t 20 line <&"${SPY[0]}"; do
    xs=${line//[^x]/}
    [ "${#xs}" -eq "$1" ] && return 0
  done
  echo "the window manager's list never held $1 windows" >&2
  exit 1
}
# Drains what the list said so far and counts the windows now.
settle_clients() {
  local line xs count=0
  while read -r -t 0.5 line <&"${SPY[0]}"; do
    xs=${line//[^x]/}
    count=${#xs}
  done
  echo "$count"
}
baseline=$(settle_clients)

# Milliseconds from starting the program to its window being mapped; the program is ended.
time_to_mapped() {
  local program=$1 title=$2 start end pid
  start=$(now_us)
  "$program" "${@:3}" >/dev/null 2>&1 &
  pid=$!
  wait_for_clients $((baseline + 1))
  end=$(now_us)
  shown "$title" || { echo "$program: a window was managed but not the one titled $title" >&2; exit 1; }
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  wait_for_clients "$baseline"
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Both programs share two cores with the X server and the window manager: anything else running
# on the machine shows in the times (the ratio less so). The load is printed with the results.
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
echo "Start to mapped, $runs runs each, alternating (2 warm-up runs not counted)..."
time_to_mapped "$ours" "$our_title" >/dev/null
time_to_mapped "$minimal" "$minimal_title" "$root/resources/app_icon.png" >/dev/null
our_times=()
minimal_times=()
for _ in $(seq "$runs"); do
  our_times+=("$(time_to_mapped "$ours" "$our_title")")
  minimal_times+=("$(time_to_mapped "$minimal" "$minimal_title" "$root/resources/app_icon.png")")
done
our_start=$(printf '%s\n' "${our_times[@]}" | median)
minimal_start=$(printf '%s\n' "${minimal_times[@]}" | median)

echo "Idle: both running, ours closed to the tray..."
"$ours" >"$work/ours.log" 2>&1 &
our_pid=$!
children+=("$our_pid")
"$minimal" "$root/resources/app_icon.png" >/dev/null 2>&1 &
minimal_pid=$!
children+=("$minimal_pid")
for _ in $(seq 200); do shown "$our_title" && shown "$minimal_title" && break; sleep 0.05; done
wmctrl -c "$our_title"
for _ in $(seq 200); do shown "$our_title" || break; sleep 0.05; done
if shown "$our_title"; then echo "our window did not hide on a close request" >&2; exit 1; fi
sleep "$idle_memory"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# utime + stime in clock ticks; the fields after the command name, which may hold blanks.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

our_rss=$(rss_kib "$our_pid")
minimal_rss=$(rss_kib "$minimal_pid")
our_ticks=$(cpu_ticks "$our_pid")
minimal_ticks=$(cpu_ticks "$minimal_pid")
echo "CPU over $idle_cpu idle seconds..."
sleep "$idle_cpu"
hz=$(getconf CLK_TCK)
cpu_percent() { awk -v t="$1" -v hz="$hz" -v s="$idle_cpu" 'BEGIN { printf "%.3f", t / hz / s * 100 }'; }
our_cpu=$(cpu_percent $(($(cpu_ticks "$our_pid") - our_ticks)))
minimal_cpu=$(cpu_percent $(($(cpu_ticks "$minimal_pid") - minimal_ticks)))

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit) ? "met" : "MISSED" }'; }
start_ratio=$(ratio "$our_start" "$minimal_start")
rss_ratio=$(ratio "$our_rss" "$minimal_rss")
echo
printf '%-28s %10s %10s %7s  %s\n' "" "ours" "minimal" "ratio" "target"
printf '%-28s %8s ms %8s ms %7s  <= 1.5 (%s)\n' "start to mapped (median)" "$our_start" \
  "$minimal_start" "$start_ratio" "$(verdict "$start_ratio" 1.5)"
printf '%-28s %6s MiB %6s MiB %7s  <= 1.2 (%s)\n' "resident after ${idle_memory} s idle" \
  "$(mib "$our_rss")" "$(mib "$minimal_rss")" "$rss_ratio" "$(verdict "$rss_ratio" 1.2)"
printf '%-28s %8s %% %8s %%          < 0.1 %% (%s)\n' "CPU over ${idle_cpu} s idle" "$our_cpu" \
  "$minimal_cpu" "$(awk -v c="$our_cpu" 'BEGIN { print (c < 0.1) ? "met" : "MISSED" }')"
echo "start times (ms), ours:    ${our_times[*]}"
echo "start times (ms), minimal: ${minimal_times[*]}"
echo "load average (1, 5, 15 min) before: $load_before, after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
