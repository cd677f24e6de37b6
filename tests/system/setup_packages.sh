#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The set-up installs what the build and the benchmark take from the system: the package that
# owns each file below must be in scripts/setup.sh's list.
set -euo pipefail
setup=$1
listed=$(sed -n '/^packages=(/,/^)/p' "$setup" | sed 's/#.*//' | tr ' ' '\n' | grep -v '^packages=(\|^)$\|^$')
status=0
for file in /usr/include/uchardet/uchardet.h /usr/lib/x86_64-linux-gnu/pkgconfig/uchardet.pc \
            /usr/share/locale/th/LC_MESSAGES/glib20.mo /usr/share/locale/th/LC_MESSAGES/gtk20.mo \
            /usr/share/man/ru/man5/manpath.5.gz /usr/share/man/zh_CN/man5/login.defs.5.gz \
            /usr/share/man/ja/man5/apt_preferences.5.gz /usr/share/man/hu/man5/dpkg.cfg.5.gz \
            /usr/share/man/ko/man8/vipw.8.gz /usr/include/zlib.h; do
  owner=$(dpkg -S "$file" 2>/dev/null | head -n1 | cut -d: -f1) || true
  if [ -z "$owner" ]; then
    echo "setup_packages: no package owns $file" >&2
    status=1
  elif ! grep -qxF "$owner" <<<"$listed"; then
    echo "setup_packages: $file comes from $owner, which $setup does not install" >&2
    status=1
  else
    echo "$file: $owner"
  fi
done
exit $status
