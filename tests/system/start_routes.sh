#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program started by every route a user takes, in the X server of $DISPLAY: each time its
# window must show, its process must run with the allocator's setting (where the kernel gives
# huge pages) unless the route leaves it no way to, and its exit button must end it with status 0.
#   start_routes.sh COMMAND PROGRAM EXEC_PAUSED WORK_DIR
# COMMAND and PROGRAM are the built `quillmere` and the window's program it starts; both are
# copied into a scratch root in the same places relative to each other, which routes then move
# or delete.
set -uo pipefail
command=$1 program=$2 paused=$3 work=$4
caption="Quillmere1.02.20200110"
rel=$(realpath --relative-to="$(dirname "$command")" "$program")
loader=$(readelf -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
huge=false
grep -qE '\[(always|madvise)\]' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null && huge=true

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
install_copy() {
  rm -rf "$root" "$work/moved"
  mkdir -p "$root/bin" "$(dirname "$root/bin/$rel")"
  cp "$command" "$root/bin/quillmere"
  cp "$program" "$root/bin/$rel"
}

failed=0
fail() { echo "FAIL [$route]: $*"; failed=1; }

# Waits for the window of process $1, checks its setting ($2: yes, no), presses "退出", waits for
# the end of process $3 (the one started, whose status is the program's).
check_window() {
  local pid=$1 setting=$2 started=$3 wid="" i
  for i in $(seq 1 150); do
    wid=$(xdotool search --onlyvisible --pid "$pid" --name "^$caption\$" 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    kill -0 "$started" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$wid" ]; then
    fail "no window captioned $caption"
    cat "$work/log"
    kill "$started" 2>/dev/null
    wait "$started" 2>/dev/null
    return
  fi
  local environ comm
  environ=$(tr '\0' '\n' <"/proc/$pid/environ")
  comm=$(cat "/proc/$pid/comm")
  if [ "$setting" = yes ] && $huge; then
    grep -qx 'GLIBC_TUNABLES=glibc.malloc.hugetlb=1' <<<"$environ" ||
      fail "the window's process started without the allocator's setting"
  elif grep -q '^GLIBC_TUNABLES=.*hugetlb' <<<"$environ"; then
    fail "the window's process has the allocator's setting"
  fi
  case $comm in quillmere-gui | ld-linux*) ;; *) fail "the process is named $comm" ;; esac
  sleep 0.3
  xdotool mousemove --window "$wid" 754 520 click 1
  for i in $(seq 1 50); do
    kill -0 "$started" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$started" 2>/dev/null; then
    fail "the program did not end after its exit button was pressed"
    kill "$started"
  fi
  wait "$started"
  local rc=$?
  [ $rc -eq 0 ] || { fail "the program ended with status $rc"; cat "$work/log"; }
  [ $failed -eq 0 ] && echo "ok [$route]"
}

# start ROUTE SETTING COMMAND...: starts COMMAND... (from $root) and checks its window.
start() {
  route=$1 setting=$2
  shift 2
  (cd "$root" && LANG=C.UTF-8 exec "$@") >"$work/log" 2>&1 &
  local pid=$!
  check_window "$pid" "$setting" "$pid"
}

# start_paused ROUTE SETTING SHELL-COMMAND PROGRAM...: starts PROGRAM... stopped at its exec,
# runs SHELL-COMMAND meanwhile, then lets it go on.
start_paused() {
  route=$1 setting=$2 meanwhile=$3
  shift 3
  (cd "$work" && LANG=C.UTF-8 exec "$paused" "$meanwhile" "$@") >"$work/log" 2>&1 &
  local started=$! pid="" i
  for i in $(seq 1 50); do
    pid=$(head -n1 "$work/log" 2>/dev/null)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { fail "exec_paused did not start it"; cat "$work/log"; return; }
  check_window "$pid" "$setting" "$started"
}

install_copy
mkdir -p "$work/links"
ln -s "$root/bin/quillmere" "$work/links/qm"
ln -s "$root/bin/$rel" "$work/links/qm-program"

start "by its path" yes "$root/bin/quillmere"
start "through PATH" yes env PATH="$root/bin:$PATH" quillmere
start "by a relative path" yes bin/quillmere
start "through a symbolic link" yes "$work/links/qm"
start "through the dynamic loader" yes "$loader" bin/quillmere
start "through the dynamic loader and a symbolic link" yes "$loader" "$work/links/qm"
# The window's program started on its own restarts itself once with the setting.
start "the program by its path" yes "$root/bin/$rel"
start "the program through a symbolic link" yes "$work/links/qm-program"
start "the program through the dynamic loader" yes "$loader" "bin/$rel"

# Moved or deleted between its start and its first instructions.
start_paused "moved with its program while starting" yes "mv '$root' '$work/moved'" "$root/bin/quillmere"
install_copy
start_paused "deleted while starting" yes "rm '$root/bin/quillmere'" "$root/bin/quillmere"
install_copy
start_paused "the program moved while starting" yes "mv '$root' '$work/moved'" "$root/bin/$rel"
install_copy
# Its restart cannot find it: it goes on without the setting.
start_paused "the program deleted while starting" no "rm '$root/bin/$rel'" "$root/bin/$rel"

# A program that is not there: the command says so and fails.
install_copy
rm "$root/bin/$rel"
route="without its program"
out=$("$root/bin/quillmere" 2>&1)
rc=$?
[ $rc -eq 127 ] || fail "status $rc"
grep -q "cannot start .*quillmere" <<<"$out" || fail "said: $out"

[ $failed -eq 0 ] && echo "start_routes: every route starts the program"
exit $failed
