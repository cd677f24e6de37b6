#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds locales into a private folder, for a test run with LOCPATH set to it (the machine may
# have none but C.UTF-8): make_locales.sh <folder> <name>... where each name is language.charset,
# e.g. zh_CN.UTF-8, from the sources and charmaps in /usr/share/i18n.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
for name in "$@"; do
    [ -f "$dir/$name/LC_CTYPE" ] && continue
    # -c: warnings in the sources do not stop the build.
    localedef -c -i "${name%%.*}" -f "${name#*.}" "$dir/$name" || true
    if [ ! -f "$dir/$name/LC_CTYPE" ]; then
        echo "make_locales: could not build $name" >&2
        exit 1
    fi
done
