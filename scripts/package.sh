#!/usr/bin/env bash
# Builds the Debian package zorv-wallpaper-changer_<version>_amd64.deb in build-package/ (or
# $ZORV_BUILD_DIR): an optimised build without tests, installed under /usr by CPack, its
# dependencies found by dpkg-shlibdeps, then checked by lintian, which fails the script on an
# error. Build output goes to standard error; the package's path is the one line on standard
# output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run
scripts/install-deps.sh dpkg-dev lintian
build_dir="${ZORV_BUILD_DIR:-build-package}"
# Debian's build flags with every hardening feature (fortified functions, stack protector, full
# RELRO and immediate binding), as debhelper gives a package. CMake takes them from the
# environment when it first sets its flags; -U makes it take them again in a folder configured
# before.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
ZORV_BUILD_DIR="$build_dir" ZORV_CMAKE_ARGS="-UCMAKE_CXX_FLAGS -UCMAKE_EXE_LINKER_FLAGS \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DZORV_BUILD_TESTS=OFF \
  -DZORV_BUILD_BENCH=OFF ${ZORV_CMAKE_ARGS:-}" scripts/build.sh >/dev/null
rm -f "$build_dir"/zorv-wallpaper-changer_*.deb
(cd "$build_dir" && cpack -G DEB) >&2
package=$(find "$build_dir" -maxdepth 1 -name 'zorv-wallpaper-changer_*.deb' -print -quit)
[ -n "$package" ] || { echo "cpack made no package in $build_dir" >&2; exit 1; }
lintian --fail-on error --info "$package" >&2
echo "$package"
