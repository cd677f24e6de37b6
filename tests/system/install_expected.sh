# SPDX-License-Identifier: GPL-3.0-or-later
# What an installation of Quillmere consists of, below its prefix: sourced by the install and
# package tests. $1 is the desktop and AppStream id.
installed_files() {
  local id=$1
  printf '%s\n' \
    bin/quillmere \
    libexec/quillmere/quillmere-gui \
    share/doc/quillmere/changelog.gz \
    share/doc/quillmere/copyright \
    share/man/man1/quillmere.1.gz \
    "share/applications/$id.desktop" \
    "share/icons/hicolor/256x256/apps/$id.png" \
    "share/icons/hicolor/scalable/apps/$id.svg" \
    "share/metainfo/$id.metainfo.xml" | LC_ALL=C sort
}
