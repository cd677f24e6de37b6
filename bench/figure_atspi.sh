#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Figure 7 (or, with --detect, figure 15b) in its own X server and session bus:
#   bench/figure_atspi.sh BUILD_DIR [--detect [--only GBK,...] [--rounds N] [--against OTHER_BUILD_DIR]] [--quick]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
work=${TMPDIR:-/tmp}/qm-figure7.$$
status=0
if [ "${1:-}" = --detect ]; then
  shift
  args=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --against ]; then
      args+=(--against "$(cd "$2" && pwd)/src/app/quillmere")
      shift 2
    else
      args+=("$1")
      shift
    fi
  done
  set -- "${args[@]}"
  "$here/../tests/support/e2e_run.sh" 420 "$work" /usr/bin/python3 "$here/figure_detect_window.py" \
    --exe "$build/src/app/quillmere" --work "$work" "$@" || status=$?
else
  "$here/../tests/support/e2e_run.sh" 400 "$work" /usr/bin/python3 "$here/figure_atspi.py" \
    --exe "$build/src/app/quillmere" --bench "$build/bench/bench_quillmere" --work "$work" "$@" || status=$?
fi
rm -rf "$work"
exit $status
