#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, when any is missing; with
# package names as arguments, those instead (the benchmarks and the Windows tests use that).
# Works as root or as a user with sudo, without standard input.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 clang-format
  libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  libxcb1-dev libxcb-randr0-dev libjpeg62-turbo-dev libpng-dev libwebp-dev libgif-dev
  libpixman-1-dev zlib1g-dev xvfb x11-xserver-utils
  libxcb-keysyms1-dev xdotool
  qt6-base-dev fonts-roboto-unhinted fonts-noto-color-emoji
  libglib2.0-dev libglib2.0-bin dbus-daemon dconf-service dconf-gsettings-backend
  gsettings-desktop-schemas cinnamon-desktop-data mate-desktop-common xfconf
  sway swaybg grim nodejs
  openbox trayer wmctrl
  desktop-file-utils appstream man-db
)

[ $# -eq 0 ] || packages=("$@")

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
