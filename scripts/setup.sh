#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs whatever the build, the program and the tests need on Debian 12.
# Safe to run again: packages already present are not downloaded.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6opengl6-dev
  libqscintilla2-qt6-dev libicu-dev
  libuchardet-dev  # the detector of a file's legacy page
  libfontconfig-dev  # the window's program reads the font configuration ahead on a thread
  libglib2.0-data libgtk2.0-common  # translated text in many languages, the page benchmark's corpus
  man-db apt dpkg passwd login zlib1g-dev  # translated manual pages, the page benchmark's second corpus
  clang libclang-rt-14-dev clang-format clang-tidy
  locales  # the locale sources and charmaps that tests build their locales from
  xvfb xauth x11-utils xdotool imagemagick
  libxcb1-dev libxcb-damage0-dev  # the benchmark watches windows being mapped and drawn (figure 12)
  fonts-wqy-microhei fonts-dejavu-core
  dbus dbus-x11 at-spi2-core python3-pyatspi
  appstream desktop-file-utils dpkg-dev file librsvg2-bin
  lintian  # the package test checks the .deb with it
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
