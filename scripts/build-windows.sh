#!/usr/bin/env bash
# Cross-builds the whole Windows program with mingw-w64 on Debian: Zorv_Wallpaper_Changer.exe,
# zorv-engine.exe, the worker programs (zorv-decode.exe, zorv-fetch.exe) and the Windows tests, against the Qt and libcurl that
# scripts/build-windows-deps.sh builds once per machine. Then lays out the deployment folder
# (the programs, the DLLs they load, found from their import tables, the Qt plugins they use and
# resources/) and packs it into the per-user installer with NSIS.
# Build output goes to standard error; the build folder's name is the one line on standard
# output. In it: deploy/ and Zorv_Wallpaper_Changer_Setup_<version>.exe.
#   ZORV_WINDOWS_BUILD_DIR  the build folder (default build-windows)
#   ZORV_WINDOWS_CMAKE_ARGS further configure arguments
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exec 3>&1 1>&2

scripts/install-deps.sh cmake ninja-build googletest g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 nlohmann-json3-dev fonts-roboto-unhinted nsis
prefix=$(scripts/build-windows-deps.sh)
build_dir="${ZORV_WINDOWS_BUILD_DIR:-$root/build-windows}"
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

# nlohmann-json is header-only: its headers alone, never the build machine's /usr/include.
rm -rf "$build_dir/host-headers"
mkdir -p "$build_dir/host-headers"
cp -r /usr/include/nlohmann "$build_dir/host-headers/"

started=$SECONDS
# Qt's toolchain file chains to the mingw-w64 one kept beside the Qt build, and lets CMake find
# the cross-built Qt and libcurl in their prefix and Debian's moc, rcc and uic on the host.
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORV_BUILD_TESTS=ON -DZORV_BUILD_BENCH=OFF \
  -DZORV_NLOHMANN_JSON_INCLUDE_DIR="$build_dir/host-headers" \
  ${ZORV_WINDOWS_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
echo "Windows build: $((SECONDS - started)) s"

# The deployment folder, as it is installed: the programs and everything they load from beside
# themselves.
deploy="$build_dir/deploy"
rm -rf "$deploy"
mkdir -p "$deploy/platforms" "$deploy/imageformats" "$deploy/resources"
strip_to() { x86_64-w64-mingw32-strip --strip-unneeded -o "$2" "$1"; }
strip_to "$build_dir/src/app/Zorv_Wallpaper_Changer.exe" "$deploy/Zorv_Wallpaper_Changer.exe"
strip_to "$build_dir/src/engine/zorv-engine.exe" "$deploy/zorv-engine.exe"
# The worker programs they start, beside them (find_worker_program looks there).
for worker in "$build_dir"/workers/*.exe; do
  [ -e "$worker" ] || continue
  strip_to "$worker" "$deploy/$(basename "$worker")"
done
# The window system of Windows, and the icon reader (PNG is built into Qt itself).
cp "$prefix/plugins/platforms/qwindows.dll" "$deploy/platforms/"
cp "$prefix/plugins/imageformats/qico.dll" "$deploy/imageformats/"
cp resources/app_icon.ico resources/app_icon.png "$deploy/resources/"

# Every DLL that a deployed file imports and that is not part of Windows itself: found in the
# Qt prefix or among mingw-w64's runtime libraries, and copied beside the programs, then its own
# imports in turn.
gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
search=("$prefix/bin" "$gcc_runtime" /usr/x86_64-w64-mingw32/lib)
find_dll() {
  local folder found
  for folder in "${search[@]}"; do
    found=$(find "$folder" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
    if [ -n "$found" ]; then
      echo "$found"
      return
    fi
  done
}
pending=("$deploy"/*.exe "$deploy"/platforms/*.dll "$deploy"/imageformats/*.dll)
while [ ${#pending[@]} -gt 0 ]; do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  while read -r dll; do
    [ -e "$deploy/$dll" ] && continue
    source=$(find_dll "$dll")
    [ -n "$source" ] || continue  # a system DLL
    x86_64-w64-mingw32-strip --strip-unneeded -o "$deploy/$dll" "$source"
    pending+=("$deploy/$dll")
  done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
echo "Deployment folder: $(du -sh "$deploy" | cut -f1), $(find "$deploy" -type f | wc -l) files"

version=$(sed -n 's/^project(zorv_wallpaper_changer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
installer="$build_dir/Zorv_Wallpaper_Changer_Setup_$version.exe"
makensis -V2 -DVERSION="$version" -DDEPLOY_DIR="$deploy" -DOUTFILE="$installer" \
  installer/zorv-wallpaper-changer.nsi
echo "Installer: $installer ($(du -h "$installer" | cut -f1))"
echo "$build_dir" >&3
