#!/usr/bin/env bash
# Builds the Windows libraries that the program needs, from Debian's own source packages, once
# per machine: Qt 6 qtbase (shared, the version Debian ships, so that Debian's moc, rcc and uic
# serve the cross build) and libcurl with Schannel (static). They go to a cache folder outside
# the work tree, keyed by the source versions and by this script and the toolchain file, so a
# change to either builds anew; an existing complete folder is reused as it is.
# Prints the folder (the install prefix) as its only line on standard output; progress goes to
# standard error. Needs no standard input; runs as root or as a user with sudo.
#   ZORV_WINDOWS_DEPS_CACHE  the cache root (default ${XDG_CACHE_HOME:-$HOME/.cache}/zorv-windows-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exec 3>&1 1>&2

scripts/install-deps.sh dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix \
  qt6-base-dev qt6-base-dev-tools xz-utils

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# Source packages come from the archive that the machine already uses for binary packages.
if ! apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx 'Sources'; then
  echo "Adding a deb-src entry for the configured archive"
  list=/etc/apt/sources.list.d/zorv-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      | "${sudo[@]}" tee "$list" >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      | "${sudo[@]}" tee "${list%.sources}.list" >/dev/null
  fi
  "${sudo[@]}" apt-get update -qq
fi
source_version() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1; }
qt_version=$(source_version qt6-base)
curl_version=$(source_version curl)
[ -n "$qt_version" ] && [ -n "$curl_version" ] || { echo "No source package found" >&2; exit 1; }
# The host tools must be the same Qt release as the libraries they generate code for.
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev)
if [ "$host_qt" != "$qt_version" ]; then
  echo "Debian's qt6-base-dev is $host_qt but the source package is $qt_version" >&2
  exit 1
fi

recipe=$(cat "$0" cmake/mingw-w64-x86_64.cmake | sha256sum | cut -c1-12)
cache_root="${ZORV_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorv-windows-deps}"
prefix="$cache_root/qt-${qt_version//[:+~]/_}-curl-${curl_version//[:+~]/_}-$recipe"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix" >&3
  exit 0
fi

started=$SECONDS
# The build folder of this same recipe, when an earlier run stopped half-way, goes on where it
# stopped; those of other recipes are done with.
work="$cache_root/build-${prefix##*/}"
mkdir -p "$cache_root"
find "$cache_root" -mindepth 1 -maxdepth 1 -name 'build-*' ! -path "$work" -exec rm -rf {} +
rm -rf "$prefix"
mkdir -p "$work" "$prefix"
# Qt's installed toolchain file names the one it was configured with by absolute path: keep that
# one inside the prefix, so a restored cache at the same path is whole.
cp cmake/mingw-w64-x86_64.cmake "$prefix/mingw-w64-x86_64.cmake"
toolchain="$prefix/mingw-w64-x86_64.cmake"

if [ ! -f "$work/.sources" ]; then
  (cd "$work" && apt-get source -qq "qt6-base=$qt_version" "curl=$curl_version" >/dev/null)
  touch "$work/.sources"
fi
qt_src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
curl_src=$(find "$work" -maxdepth 1 -type d -name 'curl-*' | head -n 1)

echo "Building libcurl $curl_version for Windows"
cmake -S "$curl_src" -B "$work/curl-build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
  -DUSE_WIN32_IDN=OFF -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF \
  -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none >/dev/null
cmake --build "$work/curl-build" -j "$(nproc)"
cmake --install "$work/curl-build" >/dev/null

echo "Building Qt $qt_version for Windows (about half an hour on two cores)"
# Debian's repacked source has no tablet library. Without Direct2D the DirectWrite 3 font
# database is referenced but not built, so both go. Without OpenGL the Windows plugin builds only
# when its run-time choice of OpenGL (dynamicgl) goes too, which INPUT_opengl=no turns off.
# Fusion is built into QtWidgets; PNG is built into QtGui and ICO comes as a plugin. Optimised
# for size: the DLLs are what the installer carries.
cmake -S "$qt_src" -B "$work/qt-build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_SHARED_LIBS=ON -DINPUT_opengl=no -DFEATURE_dynamicgl=OFF \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_network=ON \
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF \
  -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_ssl=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF -DFEATURE_zstd=OFF \
  -DFEATURE_icu=OFF -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_png=ON -DFEATURE_ico=ON \
  -DFEATURE_style_windowsvista=OFF -DFEATURE_sql_sqlite=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_doubleconversion=OFF >"$work/qt-configure.log" \
  || { tail -n 60 "$work/qt-configure.log"; exit 1; }
# The Windows plugin first: it is where a wrong feature choice shows, half an hour sooner.
cmake --build "$work/qt-build" -j "$(nproc)" --target \
  src/plugins/platforms/windows/CMakeFiles/QWindowsIntegrationPlugin.dir/qwindowswindow.cpp.obj
cmake --build "$work/qt-build" -j "$(nproc)"
cmake --install "$work/qt-build" --strip >/dev/null

touch "$prefix/.complete"
rm -rf "$work"
# Builds of earlier recipes or versions are not used again.
find "$cache_root" -mindepth 1 -maxdepth 1 -name 'qt-*' ! -path "$prefix" -exec rm -rf {} +
echo "Windows dependencies built in $((SECONDS - started)) s: $(du -sh "$prefix" | cut -f1)"
echo "$prefix" >&3
