#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command the way a desktop session would give it: its own X server (Xvfb, no window
# manager), its own session bus, on which the accessibility bus starts when first asked for,
# and its own runtime folder and home.
#   e2e_run.sh SERVER_NUMBER WORK_DIR COMMAND [ARGS...]
# SERVER_NUMBER is where the search for a free X display starts, so that tests run side by side
# do not race for the same one. WORK_DIR is emptied and gets the home folder.
set -euo pipefail
first_display=$1
work=$2
shift 2

for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "e2e_run: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/home"
# A short path of its own: the accessibility bus puts its socket here.
runtime=$(mktemp -d /tmp/qm-e2e-runtime.XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT

export HOME=$work/home
export XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache
export XDG_RUNTIME_DIR=$runtime
export LANG=C.UTF-8
unset LC_ALL LC_CTYPE LANGUAGE
# The accessibility bus is found through the session bus, never through a session of the host.
unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS

# The command starts once the X server takes a connection. -noreset: otherwise the server
# resets when that first probe disconnects, and a program connecting meanwhile is refused.
status=0
xvfb-run -a -n "$first_display" -e "$work/xvfb.log" -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  dbus-run-session -- sh -c '
    for _ in $(seq 1 100); do
      xdpyinfo >/dev/null 2>&1 && exec "$@"
      sleep 0.1
    done
    echo "e2e_run: the X server $DISPLAY takes no connection"
    exit 1' sh "$@" || status=$?
if [ $status -ne 0 ] && [ -s "$work/xvfb.log" ]; then
  echo "e2e_run: the X server said:"
  cat "$work/xvfb.log"
fi
exit $status
