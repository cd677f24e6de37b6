#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, checks the format and that no includes make a circle, then builds
# and runs every test twice: an optimised gcc build with warnings as errors, whose sources
# clang-tidy checks, and a clang build with AddressSanitizer, UndefinedBehaviorSanitizer and the
# fuzz target. Last, the tests of what runs on threads of its own (the merge, the save) once more
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
bash scripts/check-format.sh
python3 scripts/include-cycles.py

jobs=$(nproc)
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON
bash scripts/clang-tidy.sh build
(cd build && ctest --output-on-failure --parallel "$jobs")

CC=clang CXX=clang++ bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQM_WERROR=ON \
  -DQM_SANITIZE=ON -DQM_FUZZ=ON -DQM_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure --parallel "$jobs")

# Qt itself is not built with ThreadSanitizer: tests/support/tsan.supp leaves out what it reports
# inside Qt. The address space is not randomised for it, which some kernels' layouts need.
threaded='tst_merge_engine|tst_read_ahead|tst_merge_run|tst_save|tst_save_run|tst_save_replace'
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON \
  -DQM_TSAN=ON -DQM_BUILD_BENCH=OFF
cmake --build build-tsan --parallel "$jobs" --target ${threaded//|/ }
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 suppressions=$PWD/tests/support/tsan.supp"
(cd build-tsan && setarch "$(uname -m)" -R ctest --output-on-failure -R "^($threaded)\$")
