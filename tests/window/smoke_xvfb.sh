#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the real program in the X server of $DISPLAY, waits for its window, checks the
# caption and the size, then presses "退出" with the mouse and expects the program to end.
set -u
exe=$1
out=${2:-.}
caption="Quillmere1.02.20200110"

LANG=C.UTF-8 "$exe" >"$out/smoke_xvfb.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT

wid=""
for _ in $(seq 1 100); do
  wid=$(xwininfo -root -tree 2>/dev/null | awk -v c="\"$caption\":" '$2 == c { print $1; exit }')
  [ -n "$wid" ] && break
  kill -0 $pid 2>/dev/null || { echo "the program ended before showing its window"; cat "$out/smoke_xvfb.log"; exit 1; }
  sleep 0.1
done
[ -n "$wid" ] || { echo "no window captioned $caption"; xwininfo -root -tree; exit 1; }

geometry=$(xwininfo -id "$wid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[ "$geometry" = "811x555" ] || { echo "window is $geometry, not 811x555"; exit 1; }

# Let the first paint finish, then press the exit button (717,508 75x25 in the window).
sleep 0.5
xdotool mousemove --window "$wid" 754 520 click 1
for _ in $(seq 1 50); do
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid
    rc=$?
    trap - EXIT
    [ $rc -eq 0 ] || { echo "the program ended with status $rc"; cat "$out/smoke_xvfb.log"; exit 1; }
    echo "window $caption $geometry shown and closed by its exit button"
    exit 0
  fi
  sleep 0.1
done
echo "the program did not end after its exit button was pressed"
exit 1
