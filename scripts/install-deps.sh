#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, when any is missing; with
# --run only those that building and running the programs need (scripts/run.sh); with package
# names as arguments, those instead (the benchmarks and the Windows tests use that).
# Works as root or as a user with sudo, without standard input.
set -euo pipefail

# Building the programs, and what they load when they run.
run_packages=(
  build-essential cmake ninja-build pkg-config python3
  libcurl4-openssl-dev nlohmann-json3-dev
  libxcb1-dev libxcb-randr0-dev libjpeg62-turbo-dev libpng-dev libwebp-dev libgif-dev
  libpixman-1-dev zlib1g-dev libxcb-keysyms1-dev libxcb-shm0-dev
  qt6-base-dev fonts-roboto-unhinted fonts-noto-color-emoji
  libglib2.0-dev
  libproxy-dev libproxy1-plugin-gsettings libproxy1-plugin-kconfig libproxy1-plugin-webkit
  libwayland-dev libwayland-bin wayland-protocols qt6-wayland
  libseccomp-dev
)
# The test suite and the benchmarks: their libraries, a private X server and the desktops whose
# wallpaper mechanisms the tests drive, and the tools that check the installed files.
test_packages=(
  clang-format clang-tidy clazy
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb x11-xserver-utils xdotool x11-xkb-utils
  libglib2.0-bin dbus-daemon dconf-service dconf-gsettings-backend
  gsettings-desktop-schemas cinnamon-desktop-data mate-desktop-common xfconf
  sway swaybg grim nodejs weston xdg-desktop-portal dconf-cli gnome-settings-daemon-common
  python3-gi wtype
  openbox trayer wmctrl fontconfig
  desktop-file-utils appstream man-db dpkg-dev lintian
)

if [ $# -eq 0 ]; then
  packages=("${run_packages[@]}" "${test_packages[@]}")
elif [ "$1" = "--run" ]; then
  packages=("${run_packages[@]}")
else
  packages=("$@")
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "${missing[@]}" </dev/null
