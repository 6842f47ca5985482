#!/usr/bin/env bash
# `cmake --install` of a build into a temporary prefix: the program folder holds exactly the
# program, its guard, its resources and the desktop files; the guard needs no GUI library; the
# desktop's own validators pass the entry and the metainfo; nothing names the build folder; and
# the release archive and the Debian package hold the same tree (at the top, and under
# /opt/korvane).
# Usage: check_install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/Korvane Folder"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

tree() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }
expected="icon-128.png
korvane
korvane-guard
share/applications/de.talvik.korvane.desktop
share/icons/hicolor/128x128/apps/de.talvik.korvane.png
share/icons/hicolor/256x256/apps/de.talvik.korvane.png
share/icons/hicolor/32x32/apps/de.talvik.korvane.png
share/metainfo/de.talvik.korvane.metainfo.xml
skill/SKILL.md"
[ "$(tree "$prefix")" = "$expected" ] || fail "installed files: $(tree "$prefix" | tr '\n' ' ')"

desktop="$prefix/share/applications/de.talvik.korvane.desktop"
metainfo="$prefix/share/metainfo/de.talvik.korvane.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" >"$tmp/appstream.log" 2>&1 || { cat "$tmp/appstream.log"; fail "appstreamcli validate"; }
for lang in de fr it es; do
  grep -q "^Comment\[$lang\]=" "$desktop" || fail "the desktop entry has no Comment[$lang]"
  grep -q "<summary xml:lang=\"$lang\">" "$metainfo" || fail "the metainfo has no summary in $lang"
done
grep -qx 'MimeType=x-scheme-handler/korvane;' "$desktop" || fail "the desktop entry does not take korvane:// links"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
grep -q "<release version=\"$version\" date=\"[0-9-]*\"/>" "$metainfo" || fail "the metainfo has no release $version"

for size in 32 128 256; do
  got=$(identify -format '%m %wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/de.talvik.korvane.png")
  [ "$got" = "PNG ${size}x${size}" ] || fail "icon ${size}x${size}: $got"
done

# Runs from any place: no search path into the build, no build path in what the desktop reads.
for program in korvane korvane-guard; do
  if readelf -d "$prefix/$program" | grep -qE 'RPATH|RUNPATH'; then fail "$program carries a library search path"; fi
done
# The guard waits the program's whole life: it must not map the GUI's libraries.
if readelf -d "$prefix/korvane-guard" | grep -qE 'NEEDED.*(gtk|webkit|glib|gio)'; then
  fail "korvane-guard needs: $(readelf -d "$prefix/korvane-guard" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
fi
if grep -rqF "$build" "$prefix/share" "$prefix/skill"; then fail "an installed file names the build folder"; fi

# The packages, made by CPack from the same install rules.
cpack --config "$build/CPackConfig.cmake" -B "$tmp/packages" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
archive=$(find "$tmp/packages" -maxdepth 1 -name "korvane-$version-linux-$(uname -m).tar.gz")
[ -n "$archive" ] || fail "no archive korvane-$version-linux-$(uname -m).tar.gz"
if [ -n "$archive" ]; then
  listed=$(tar -tzf "$archive" | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort)
  [ "$listed" = "$expected" ] || fail "the archive holds: $(echo "$listed" | tr '\n' ' ')"
fi
deb=$(find "$tmp/packages" -maxdepth 1 -name "korvane_${version}_*.deb")
[ -n "$deb" ] || fail "no Debian package"
if [ -n "$deb" ]; then
  listed=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | grep -v '^\./usr/share/doc/' |
    sed 's|^\./opt/korvane/||' | LC_ALL=C sort)
  [ "$listed" = "$expected" ] || fail "the Debian package holds: $(echo "$listed" | tr '\n' ' ')"
  docs=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep '^\./usr/share/doc/.*[^/]$' | LC_ALL=C sort | tr '\n' ' ')
  [ "$docs" = "./usr/share/doc/korvane/changelog.gz ./usr/share/doc/korvane/copyright " ] ||
    fail "the Debian package's documentation: $docs"
  # Debian's own checker, where it is installed. The program folder in /opt is the package's
  # decided layout, so that tag alone is let through.
  if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error --suppress-tags dir-or-file-in-opt "$deb" >"$tmp/lintian.log" 2>&1 ||
      { cat "$tmp/lintian.log"; fail "lintian"; }
  fi
  dpkg-deb -e "$deb" "$tmp/control"
  for script in postinst prerm; do
    [ -x "$tmp/control/$script" ] || fail "the Debian package has no $script"
    sh -n "$tmp/control/$script" || fail "$script does not parse"
  done
fi

[ "$failed" = 0 ] && echo "install: ok"
exit "$failed"
