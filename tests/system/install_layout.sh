#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `cmake --install` of a build folder into a scratch root: exactly the program, its menu entry,
# its icons and its AppStream metadata, each valid, each where a desktop looks for it.
#   install_layout.sh BUILD_DIR PROJECT_VERSION APP_ID WORK_DIR
set -uo pipefail
build=$1 version=$2 id=$3 work=$4
here=$(dirname "$0")
# shellcheck source=install_expected.sh
. "$here/install_expected.sh"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$work"
mkdir -p "$work"
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

got=$(cd "$root/usr" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
want=$(installed_files "$id")
[ "$got" = "$want" ] || fail "installed files:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
for f in bin/quillmere libexec/quillmere/quillmere-gui; do
  [ -x "$root/usr/$f" ] || fail "usr/$f is not executable"
done

desktop=$root/usr/share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
for line in "Name=Quillmere" "GenericName=TXT文本批量合并工具" "Categories=Utility;TextTools;" \
            "Icon=$id" "Exec=quillmere" "Type=Application"; do
  grep -qxF "$line" "$desktop" || fail "$desktop has no line $line"
done

metainfo=$root/usr/share/metainfo/$id.metainfo.xml
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
if grep -q '^[EW]:' <<<"$out"; then fail "appstreamcli validate: $out"; fi
# The release, the id and the menu entry it launches, read from the XML.
read -r rel_version rel_id launchable < <(/usr/bin/python3 - "$metainfo" <<'PY'
import sys, xml.etree.ElementTree as ET
c = ET.parse(sys.argv[1]).getroot()
print(c.find("releases/release").get("version"), c.findtext("id"), c.findtext("launchable"))
PY
)
[ "$rel_version" = "$version" ] || fail "AppStream release $rel_version, project version $version"
[ "$rel_id" = "$id" ] || fail "AppStream id $rel_id"
[ "$launchable" = "$id.desktop" ] || fail "AppStream launchable $launchable"

# The bitmap icon (also the window's) is the SVG drawn at 256 px.
png=$root/usr/share/icons/hicolor/256x256/apps/$id.png
svg=$root/usr/share/icons/hicolor/scalable/apps/$id.svg
if rsvg-convert -w 256 -h 256 "$svg" -o "$work/rendered.png"; then
  # Root mean square difference, 0 (same) to 1; a newer renderer may shade edges differently.
  diff=$(compare -metric RMSE "$png" "$work/rendered.png" null: 2>&1 | sed -n 's/.*(\(.*\))/\1/p')
  awk -v d="${diff:-1}" 'BEGIN { exit !(d < 0.02) }' ||
    fail "the PNG icon is not the SVG icon drawn at 256 px (difference ${diff:-unknown})"
else
  fail "rsvg-convert could not draw $svg"
fi

/usr/bin/python3 "$here/e2e_desktop_menu.py" "$root" "$id" || failed=1

[ $failed -eq 0 ] && echo "install_layout: $(wc -l <<<"$got") files installed and valid"
exit $failed
