#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws packaging/screenshots/main-window.png, the picture of the README and the AppStream
# metadata: the real window of a build, in Xvfb, after merging the chapters of a novel
# (packaging/screenshots/corpus) from /home/user/小说/茶馆/. The folder is made in a mount
# namespace of the script's own, over an empty /home, so nothing outside it is touched.
#   scripts/screenshot.sh BUILD_DIR [OUTPUT_PNG]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/screenshot.sh BUILD_DIR [OUTPUT_PNG]}" && pwd)
out=$(realpath -m "${2:-$repo/packaging/screenshots/main-window.png}")
[ -x "$build/src/app/quillmere" ] || { echo "screenshot: build $build/src/app/quillmere first"; exit 1; }

if [ -z "${QM_SCREENSHOT_ROOT:-}" ]; then
  # The paths this needs stay reachable under a scratch folder once /home is covered, even when
  # the repository or the build lives in a home folder.
  root=$(mktemp -d /tmp/qm-screenshot.XXXXXX)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$(dirname "$out")"
  namespace=(--mount)
  [ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
  QM_SCREENSHOT_ROOT=$root unshare "${namespace[@]}" bash "$0" "$build" "$out"
  exit
fi

root=$QM_SCREENSHOT_ROOT
mkdir -p "$root/repo" "$root/build" "$root/out"
mount --bind "$repo" "$root/repo"
mount --bind "$build" "$root/build"
mount --bind "$(dirname "$out")" "$root/out"
mount -t tmpfs -o mode=755 tmpfs /home
folder=/home/user/小说/茶馆
"$root/repo/tests/support/e2e_run.sh" 170 "$root/work" /usr/bin/python3 "$root/repo/scripts/screenshot.py" \
  --exe "$root/build/src/app/quillmere" --work "$root/work" \
  --corpus "$root/repo/packaging/screenshots/corpus" --folder "$folder" \
  --out "$root/out/$(basename "$out")"
