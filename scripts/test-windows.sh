#!/usr/bin/env bash
# Cross-builds the whole Windows program with scripts/build-windows.sh and runs the Windows
# platform layer's tests under Wine, in a fresh Wine prefix and a temporary HOME on a private
# Xvfb display. (The program itself, its installer and its uninstaller are driven under Wine by
# the Linux suite's test_windows_e2e.) Installs the Debian packages it needs when any is missing.
# Needs no standard input; runs as root or as a user with sudo. Arguments go to the test program
# (e.g. --gtest_filter=Wallpaper*). Then the setup's own cases around a stand-in program
# (tests/installer/setup_test.sh). Each part ends with a line "NAME: N passed, N failed"; the
# exit status is non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# wine (the launcher) picks wine64 by itself when the 32-bit half is not installed; the
# 64-bit programs need nothing from it, so no i386 architecture is added.
scripts/install-deps.sh wine wine64 fonts-wine xvfb openbox trayer xdotool wmctrl
build_dir=$(scripts/build-windows.sh)
test_exe="$build_dir/tests/platform/windows/zorv_windows_platform_test.exe"

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-wine.XXXXXX")
xvfb_pid=
cleanup() {
  # Only this prefix's wineserver, and the Xvfb this script started.
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: the desktop window that shows the wallpaper is real, and nothing pops
# up on a developer's screen. -displayfd picks a free display number.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY

mkdir -p "$work/home"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No offer to install Mono or Gecko: nothing here needs .NET or HTML, and nobody could answer.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The C++ runtime and the other DLLs, as installed beside the program.
export WINEPATH="$build_dir/deploy"

started=$SECONDS
if ! timeout 300 wineboot -i </dev/null >"$work/wineboot.log" 2>&1; then
  echo "wineboot failed:" >&2
  cat "$work/wineboot.log" >&2
  exit 1
fi
# wineboot returns while the prefix's first processes still settle; a program started then
# waits seconds for every broadcast message. They end by themselves within a few seconds.
timeout 120 wineserver -w || true
echo "Wine prefix: $((SECONDS - started)) s"

started=$SECONDS
status=0
# Windows programs end their lines with CR LF.
timeout 600 wine "$test_exe" --gtest_color=no "$@" </dev/null | tr -d '\r' | tee "$work/test.log" \
  || status=$?
echo "Tests under Wine: $((SECONDS - started)) s"

passed=$(grep -c '^\[       OK \] ' "$work/test.log" || true)
failed=$(grep -c '^\[  FAILED  \] .* ([0-9]* ms)$' "$work/test.log" || true)
skipped=$(grep -c '^\[  SKIPPED \] .* ([0-9]* ms)$' "$work/test.log" || true)
if [ "$passed" -eq 0 ] && [ "$failed" -eq 0 ]; then
  echo "No test ran under Wine" >&2
  status=1
fi
echo "windows: $passed passed, $failed failed, $skipped skipped"

# The setup's own cases (a file in use, an entry removed by hand) around a stand-in program.
tests/installer/setup_test.sh || status=1
exit "$status"
