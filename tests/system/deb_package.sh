#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The .deb that CPack makes of a build folder: what lintian says of it, its control fields, its dependencies (the
# packages of every library the program links, and a CJK font), its files; then installed
# (`dpkg -i` on a CI machine, else unpacked into a scratch root with `dpkg -x`), found in the
# desktop's menu data and used through one whole session under Xvfb.
#   deb_package.sh BUILD_DIR PROJECT_VERSION APP_ID WORK_DIR
set -uo pipefail
build=$1 version=$2 id=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=install_expected.sh
. "$here/install_expected.sh"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$work/cpack/quillmere_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls -l "$work/cpack"; echo "FAIL: no $deb"; exit 1; }

# Debian's own checks of a package: no error, no warning (notes and hints are only shown).
lintian --fail-on error,warning --display-level '>=info' "$deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian:"$'\n'"$(grep -v '^running with root' "$work/lintian.log")"
grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian reports errors or warnings"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillmere ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project version $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Description)" ] || fail "no Description"

# Depends as one package name (or alternatives) a line, versions dropped.
depends=$(field Depends | tr ',' '\n' | sed 's/([^)]*)//g; s/^ *//; s/ *$//; s/  */ /g')
echo "Depends: $(field Depends)"
# Every package name Depends mentions, alternatives included, one a line.
dep_names=$(tr ' |' '\n\n' <<<"$depends" | grep -v '^$')
for pattern in 'libqt6widgets6' 'libqscintilla2-qt6-[0-9]+' 'libicu[0-9]+' 'libuchardet0' 'fonts-wqy-microhei'; do
  grep -qxE "$pattern" <<<"$dep_names" || fail "Depends has no $pattern"
done
# Every library the program itself links comes from a package in Depends.
exe=$build/src/libexec/quillmere/quillmere-gui
while read -r lib; do
  path=$(ldd "$exe" | awk -v l="$lib" '$1 == l { print $3 }')
  owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)
  [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)
  [ -n "$owner" ] || { fail "no package owns $lib ($path)"; continue; }
  grep -qxF "$owner" <<<"$dep_names" || fail "$lib comes from $owner, which Depends does not name"
done < <(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort)
want=$(installed_files "$id")
[ "$got" = "$want" ] || fail "files in the package:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"

if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
  # A CI machine is thrown away afterwards: install it for real, as a user would.
  root=/
  trap 'dpkg --purge quillmere >/dev/null 2>&1' EXIT
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; exit 1; }
  status=$(dpkg-query -W -f='${Status} ${Version}' quillmere)
  [ "$status" = "install ok installed $version" ] || fail "after dpkg -i: $status"
else
  root=$work/root
  dpkg -x "$deb" "$root" || { fail "dpkg -x"; exit 1; }
fi
echo "installed into $root"

for f in bin/quillmere libexec/quillmere/quillmere-gui; do
  readelf -d "$root/usr/$f" | grep -qE 'RPATH|RUNPATH' && fail "the installed $f has a run path"
done

/usr/bin/python3 "$here/e2e_desktop_menu.py" "$root" "$id" || failed=1

"$here/../support/e2e_run.sh" 150 "$work/e2e" /usr/bin/python3 "$here/../window/e2e_merge_save.py" \
  --exe "$root/usr/bin/quillmere" --work "$work/e2e" || fail "the installed program, used end to end"

[ $failed -eq 0 ] && echo "deb_package: $(basename "$deb") installed into $root and used end to end"
exit $failed
