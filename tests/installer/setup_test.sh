#!/usr/bin/env bash
# Builds the Windows setup (installer/zorv-wallpaper-changer.nsi) around a stand-in deployment
# folder and runs it under Wine, in a fresh Wine prefix and a temporary HOME on a private Xvfb
# display: a silent install, an update over a running copy, an update that must give up on a
# file in use, and the uninstaller with the user answering No and Yes.
#
# The stand-in Zorv_Wallpaper_Changer.exe (and zorv-engine.exe) notes each start and its first
# argument in %TEMP%\starts.txt and runs until ended; with --uninstall it notes the run in
# %TEMP%\uninstall-runs.txt and, when %TEMP%\answer.txt says "yes", deletes the uninstall entry
# as the program's uninstall mode does on Yes.
#
# Installs the Debian packages it needs when any is missing. Needs no standard input. The last
# line is "installer: N passed, N failed"; the exit status is non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh nsis wine wine64 xvfb g++-mingw-w64-x86-64-posix python3

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-setup.XXXXXX")
xvfb_pid=
children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Only this prefix's wineserver, and the Xvfb this script started.
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
# check DESCRIPTION COMMAND...: counts COMMAND's success as a passed check.
check() {
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $description"
  else
    failed=$((failed + 1))
    echo "FAILED: $description"
  fi
}

# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds; false when time runs out.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# runs_image PID NAME: true once the Wine process PID runs NAME (Wine names the process after it).
runs_image() { grep -q "$2" "/proc/$1/cmdline" 2>/dev/null; }

# True once the process has ended (a zombie not yet collected has ended too).
process_ended() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [ -z "$state" ] || [[ $state == Z* ]]
}

# Seconds since START (an $EPOCHREALTIME), to a tenth.
seconds_since() {
  local now=$EPOCHREALTIME
  awk -v a="$1" -v b="$now" 'BEGIN { printf "%.1f", b - a }'
}

# The stand-in program and two deployment folders that differ in a DLL's contents.
mkdir -p "$work/src"
cat >"$work/src/stand_in.c" <<'EOF'
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static FILE* open_in_temp(const wchar_t* name, const wchar_t* mode) {
    wchar_t path[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, path);
    if (length == 0 || length + wcslen(name) >= MAX_PATH) return NULL;
    wcscat(path, name);
    return _wfopen(path, mode);
}

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && wcscmp(argv[1], L"--uninstall") == 0) {
        char answer[8] = {0};
        FILE* file = open_in_temp(L"answer.txt", L"rb");
        if (file) {
            fread(answer, 1, sizeof answer - 1, file);
            fclose(file);
        }
        if (strncmp(answer, "yes", 3) == 0)
            RegDeleteKeyW(HKEY_CURRENT_USER,
                L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorv_Wallpaper_Changer");
        file = open_in_temp(L"uninstall-runs.txt", L"ab");
        if (file) {
            fputs("ran\n", file);
            fclose(file);
        }
        return 0;
    }
    FILE* starts = open_in_temp(L"starts.txt", L"ab");
    if (starts) {
        fprintf(starts, "start %ls\n", argc > 1 ? argv[1] : L"");
        fclose(starts);
    }
    for (;;) Sleep(1000);
}
EOF
x86_64-w64-mingw32-gcc-posix -municode -mwindows -O2 -s -o "$work/src/stand_in.exe" \
  "$work/src/stand_in.c"

make_deploy() {
  local deploy=$1 dll_text=$2
  mkdir -p "$deploy/platforms" "$deploy/imageformats" "$deploy/resources"
  cp "$work/src/stand_in.exe" "$deploy/Zorv_Wallpaper_Changer.exe"
  cp "$work/src/stand_in.exe" "$deploy/zorv-engine.exe"
  echo "$dll_text" >"$deploy/Qt6Core.dll"
  echo platform >"$deploy/platforms/qwindows.dll"
  echo imageformat >"$deploy/imageformats/qico.dll"
  cp resources/app_icon.ico resources/app_icon.png "$deploy/resources/"
}
# make_old_deploy FOLDER DLL_TEXT: a version that ships files the later one no longer does.
make_old_deploy() {
  make_deploy "$@"
  echo dropped >"$1/Qt6Dropped.dll"
  mkdir -p "$1/dropped"
  echo dropped >"$1/dropped/plugin.dll"
}
make_old_deploy "$work/deploy-2.0.0" "core 2.0.0"
make_deploy "$work/deploy-2.0.1" "core 2.0.1"
for version in 2.0.0 2.0.1; do
  makensis -V2 -DVERSION=$version -DDEPLOY_DIR="$work/deploy-$version" \
    -DOUTFILE="$work/Zorv_Wallpaper_Changer_Setup_$version.exe" \
    installer/zorv-wallpaper-changer.nsi
done
setup_old="$work/Zorv_Wallpaper_Changer_Setup_2.0.0.exe"
setup_new="$work/Zorv_Wallpaper_Changer_Setup_2.0.1.exe"
echo "Setup size: $(stat -c %s "$setup_old") bytes"

Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_until 10 test -s "$work/display" || { cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY

mkdir -p "$work/home"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No offer to install Mono or Gecko, and no menu entries of the shortcuts in the temporary HOME.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if ! timeout 300 wineboot -i </dev/null >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  exit 1
fi
timeout 120 wineserver -w || true

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorv_Wallpaper_Changer'
# Windows programs end their lines with CR LF.
wine_out() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }

{ read -r local_appdata; read -r temp_dir; } \
  < <(wine_out cmd /c 'echo %LOCALAPPDATA%& echo %TEMP%')
if [ -z "$local_appdata" ] || [ -z "$temp_dir" ]; then
  echo "Wine names no %LOCALAPPDATA% or %TEMP%" >&2
  exit 1
fi
shell_folders=$(wine_out reg query \
  'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders')
folder_of() { sed -n "s/^    $1    REG_SZ    //p" <<<"$shell_folders"; }
install_dir_win="$local_appdata\\Programs\\Zorv Wallpaper Changer"
exe_win="$install_dir_win\\Zorv_Wallpaper_Changer.exe"
install_dir=$(unix_path "$install_dir_win")
temp=$(unix_path "$temp_dir")
settings_dir=$(unix_path "$local_appdata\\Zorv Wallpaper Changer")
start_menu_link="$(unix_path "$(folder_of Programs)")/Zorv Wallpaper Changer.lnk"
desktop_link="$(unix_path "$(folder_of Desktop)")/Zorv Wallpaper Changer.lnk"

# Target, working folder and icon of a shell link, one a line.
link_fields() {
  python3 - "$1" <<'EOF'
import struct, sys

data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
pos = 0x4C
if flags & 0x01:  # HasLinkTargetIDList
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
target = ""
if flags & 0x02:  # HasLinkInfo, whose LocalBasePath is the target
    size, _, info_flags, _, base = struct.unpack_from("<5I", data, pos)
    if info_flags & 0x01:
        target = data[pos + base:data.index(b"\0", pos + base)].decode("latin-1")
    pos += size
strings = {}
for bit in (0x04, 0x08, 0x10, 0x20, 0x40):  # name, relative path, working folder, arguments, icon
    if flags & bit:
        count = struct.unpack_from("<H", data, pos)[0]
        width = 2 if flags & 0x80 else 1
        text = data[pos + 2:pos + 2 + count * width]
        strings[bit] = text.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
        pos += 2 + count * width
print(target, strings.get(0x10, ""), strings.get(0x40, ""), sep="\n")
EOF
}

links_point_at_installed_exe() {
  local expected link
  expected=$(printf '%s\n%s\n%s' "$exe_win" "$install_dir_win" "$exe_win")
  for link in "$start_menu_link" "$desktop_link"; do
    [ -f "$link" ] || { echo "  missing: $link"; return 1; }
    local fields
    fields=$(link_fields "$link")
    [ "${fields,,}" = "${expected,,}" ] || { echo "  $link:"; echo "$fields"; return 1; }
  done
}

entry_values() { wine_out reg query "$uninstall_key" || true; }
entry_value() { sed -n "s/^    $1    REG_[A-Z_]*    //p" <<<"$entry"; }
entry_exists() { wine reg query "$uninstall_key" </dev/null >/dev/null 2>&1; }
entry_missing() { ! entry_exists; }

entry_is_complete() {
  local version=$1 size_kb
  size_kb=$(find "$install_dir" -type f -printf '%s\n' |
    awk '{ total += $1 } END { print int(total / 1024) }')
  local -A expected=(
    [DisplayName]="Zorv Wallpaper Changer"
    [DisplayVersion]="$version"
    [Publisher]="Zorv Wallpaper Changer developers"
    [DisplayIcon]="$exe_win"
    [InstallLocation]="$install_dir_win"
    [UninstallString]="\"$install_dir_win\\uninstall.exe\""
    [NoModify]=0x1
    [NoRepair]=0x1
  )
  local name ok=0
  for name in "${!expected[@]}"; do
    if [ "$(entry_value "$name")" != "${expected[$name]}" ]; then
      echo "  $name: '$(entry_value "$name")', expected '${expected[$name]}'"
      ok=1
    fi
  done
  # Sizes of single files round down apart; a few KB either way.
  local estimated=$(($(entry_value EstimatedSize)))
  if [ $((estimated - size_kb)) -gt 4 ] || [ $((size_kb - estimated)) -gt 4 ]; then
    echo "  EstimatedSize: $estimated KB, the files: $size_kb KB"
    ok=1
  fi
  if [ -n "$(entry_value QuietUninstallString)" ]; then
    echo "  has a QuietUninstallString"
    ok=1
  fi
  return $ok
}

installed_matches() {
  diff -r --exclude=uninstall.exe "$work/deploy-$1" "$install_dir" >/dev/null 2>&1 && \
    [ -f "$install_dir/uninstall.exe" ]
}

# Runs the uninstall entry's command, then waits until the uninstaller, which hands over to a copy
# of itself in %TEMP% and returns at once, has ended with all it started.
run_uninstaller() {
  echo "$1" >"$temp/answer.txt"
  local command
  command=$(entry_value UninstallString)
  wine "${command//\"/}" </dev/null >/dev/null 2>&1 || echo "  the uninstaller did not start"
  timeout 60 wineserver -w || echo "  the uninstaller has not ended within 60 s"
}
# How many starts of the program (not the uninstall mode) had ARGUMENT as their first argument.
starts_with_argument() {
  if [ -f "$temp/starts.txt" ]; then grep -c -x "start $1" "$temp/starts.txt"; else echo 0; fi
}
uninstall_runs() {
  if [ -f "$temp/uninstall-runs.txt" ]; then wc -l <"$temp/uninstall-runs.txt"; else echo 0; fi
}

echo "== a first silent install"
started=$EPOCHREALTIME
status=0
timeout 120 wine "$setup_old" /S </dev/null || status=$?
echo "Silent install: $(seconds_since "$started") s"
check "the setup exits with 0" test "$status" -eq 0
check "the deployment folder and the uninstaller are installed" installed_matches 2.0.0
check "both shortcuts start the installed program in its folder" links_point_at_installed_exe
entry=$(entry_values)
check "the uninstall entry is complete" entry_is_complete 2.0.0
check "nothing was running, so nothing is started" test "$(starts_with_argument --startup)" -eq 0

echo "== an update while the console tool runs, which the setup does not end"
wine "$install_dir_win\\zorv-engine.exe" </dev/null >/dev/null 2>&1 &
engine_pid=$!
children+=("$engine_pid")
wait_until 30 runs_image "$engine_pid" zorv-engine.exe
started=$SECONDS
status=0
timeout 120 wine "$setup_new" /S </dev/null || status=$?
check "the setup gives up, failing, within 15 s" \
  test "$status" -ne 0 -a "$status" -ne 124 -a $((SECONDS - started)) -le 15
check "the installed files stay as they were" installed_matches 2.0.0
kill "$engine_pid"
wait "$engine_pid" || true
children=()

echo "== an update over a running copy keeps the settings"
mkdir -p "$settings_dir"
echo '{"interval_minutes": 30}' >"$settings_dir/settings.json"
wine "$exe_win" </dev/null >/dev/null 2>&1 &
app_pid=$!
children+=("$app_pid")
wait_until 30 runs_image "$app_pid" Zorv_Wallpaper_Changer.exe
started=$EPOCHREALTIME
status=0
timeout 120 wine "$setup_new" /S </dev/null || status=$?
echo "Silent update: $(seconds_since "$started") s"
check "the setup exits with 0" test "$status" -eq 0
check "the running copy has been ended" wait_until 10 process_ended "$app_pid"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" || true
children=()
check "the files are the new version's, none left of the old one" installed_matches 2.0.1
entry=$(entry_values)
check "the uninstall entry names the new version" test "$(entry_value DisplayVersion)" = 2.0.1
check "the settings are untouched" \
  test "$(cat "$settings_dir/settings.json")" = '{"interval_minutes": 30}'
check "the ended copy starts again, in the notification area" \
  wait_until 20 test "$(starts_with_argument --startup)" -eq 1
# Ended as a user would, so that it holds none of the files the uninstaller removes.
wine taskkill /F /IM Zorv_Wallpaper_Changer.exe </dev/null >/dev/null 2>&1 || true

echo "== the uninstaller when the user answers No"
run_uninstaller no
check "the program's uninstall mode ran once" test "$(uninstall_runs)" -eq 1
check "the files stay" installed_matches 2.0.1
check "the shortcuts stay" links_point_at_installed_exe
check "the uninstall entry stays" entry_exists

echo "== No after the uninstall entry has gone by other means"
wine reg delete "$uninstall_key" /f </dev/null >/dev/null 2>&1
run_uninstaller no
check "the program's uninstall mode ran" test "$(uninstall_runs)" -eq 2
check "the files stay" installed_matches 2.0.1
entry=$(entry_values)
check "the uninstall entry is back" entry_is_complete 2.0.1

echo "== the uninstaller when the user answers Yes"
run_uninstaller yes
check "the program's uninstall mode ran" test "$(uninstall_runs)" -eq 3
check "the install folder is gone" test ! -e "$install_dir"
check "the Start menu shortcut is gone" test ! -e "$start_menu_link"
check "the desktop shortcut is gone" test ! -e "$desktop_link"
check "the uninstall entry is gone" entry_missing
check "the settings folder is left to the program" test -f "$settings_dir/settings.json"

echo "installer: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
