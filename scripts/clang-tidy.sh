#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs clang-tidy (.clang-tidy) over the C++ files of src/, in parallel, with the compile
# commands of a configured and built folder: scripts/clang-tidy.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/clang-tidy.sh BUILD_DIR}
[ -f "$build/compile_commands.json" ] || { echo "clang-tidy: no $build/compile_commands.json; configure $build first"; exit 1; }

# Files that other work in progress is reworking, left out for now so that the check stays
# green meanwhile; each comes off this list as that work lands, and nothing else goes on it.
#   left_out: not checked at all.
#   complex:  checked, but not for cognitive complexity (their long routines are being split).
left_out=(
)
complex=(
)

listed() {
  local file=$1 entry
  shift
  for entry in "$@"; do
    [[ $file == "$entry"* ]] && return 0
  done
  return 1
}

checked=() relaxed=()
while IFS= read -r file; do
  if listed "$file" "${left_out[@]}"; then
    continue
  elif listed "$file" "${complex[@]}"; then
    relaxed+=("$file")
  else
    checked+=("$file")
  fi
done < <(if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then git ls-files -- 'src/*.cpp'; else
  find src -name '*.cpp' | LC_ALL=C sort; fi)

jobs=$(nproc)
status=0
run() {
  [ $# -gt 1 ] || return 0
  printf '%s\n' "${@:2}" | xargs -P "$jobs" -n 2 clang-tidy --quiet -p "$build" $1 2>/dev/null || status=1
}
# clang-tidy prints how many warnings it left out of other files on stderr; the reports go to stdout.
run "" "${checked[@]}"
run --checks=-readability-function-cognitive-complexity "${relaxed[@]}"
if [ $status -ne 0 ]; then
  echo "clang-tidy: reports above (.clang-tidy says which checks run and why some are off)"
  exit 1
fi
echo "clang-tidy: ${#checked[@]} files clean, ${#relaxed[@]} more but for their complexity, ${#left_out[@]} entries left out"
