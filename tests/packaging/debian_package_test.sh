#!/usr/bin/env bash
# The Debian package of this build folder, made by CPack as scripts/package.sh makes it (under
# /usr, into a temporary folder): it holds the installed layout, its menu entry names
# /usr/bin, dpkg-shlibdeps found the libraries it links, and lintian reports no error.
# Usage: debian_package_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" \
  -D CPACK_INSTALL_PREFIX=/usr -D CPACK_PACKAGING_INSTALL_PREFIX=/usr >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
package="$work/zorv-wallpaper-changer_${version}_amd64.deb"
[ -f "$package" ] || { ls "$work"; fail "no $package"; }

contents=$(dpkg-deb -c "$package" | awk '{print $6}')
for file in usr/bin/zorv-wallpaper-changer usr/bin/zorv-engine \
  usr/libexec/zorv-wallpaper-changer/zorv-wallpaper-layer \
  usr/libexec/zorv-wallpaper-changer/zorv-fetch usr/libexec/zorv-wallpaper-changer/zorv-decode \
  usr/share/zorv-wallpaper-changer/app_icon.png \
  usr/share/applications/zorv-wallpaper-changer.desktop \
  usr/share/icons/hicolor/48x48/apps/zorv-wallpaper-changer.png \
  usr/share/icons/hicolor/scalable/apps/zorv-wallpaper-changer.svg \
  usr/share/man/man1/zorv-engine.1.gz usr/share/man/man1/zorv-wallpaper-changer.1.gz \
  usr/share/doc/zorv-wallpaper-changer/copyright \
  usr/share/doc/zorv-wallpaper-changer/changelog.gz; do
  grep -qx "\./$file" <<<"$contents" || fail "$file is not in the package"
done
grep -q '^\./usr/share/metainfo/.*\.metainfo\.xml$' <<<"$contents" || fail "no AppStream data"

# The program, then its actions (Change Now, Previous Wallpaper, Pause Loop).
exec_lines=$(dpkg-deb --fsys-tarfile "$package" \
  | tar -xO ./usr/share/applications/zorv-wallpaper-changer.desktop | grep '^Exec=')
expected_exec_lines="Exec=/usr/bin/zorv-wallpaper-changer
Exec=/usr/bin/zorv-wallpaper-changer --change-now
Exec=/usr/bin/zorv-wallpaper-changer --previous
Exec=/usr/bin/zorv-wallpaper-changer --pause"
[ "$exec_lines" = "$expected_exec_lines" ] || fail "menu entry: $exec_lines"

depends=$(dpkg-deb -f "$package" Depends)
for library in libqt6widgets6 libcurl4 libxcb-randr0 libglib2.0-0 libproxy1v5 libwayland-client0 \
  qt6-wayland libseccomp2; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

recommends=$(dpkg-deb -f "$package" Recommends)
grep -q "\blibproxy1-plugin-gsettings\b" <<<"$recommends" || fail "Recommends: $recommends"

lintian --fail-on error "$package" || fail "lintian reports an error"
echo "ok: $package"
