#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program as the unprivileged user "nobody". The program is copied to a folder of
# its own first, since the build folder may lie where that user cannot reach.
set -euo pipefail
exe=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  echo "run_as_nobody: only root can run a test as the user nobody; run this test as root"
  exit 1
fi
dir=$(mktemp -d /tmp/qm-nobody.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$exe" "$dir/"
chmod 755 "$dir" "$dir/$(basename "$exe")"
mkdir -m 700 "$dir/runtime" "$dir/state"
chown 65534:65534 "$dir/runtime" "$dir/state"
cd "$dir"
XDG_RUNTIME_DIR="$dir/runtime" XDG_STATE_HOME="$dir/state" HOME=/tmp TMPDIR=/tmp \
  setpriv --reuid=65534 --regid=65534 --clear-groups -- "$dir/$(basename "$exe")" "$@"
