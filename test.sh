#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised gcc build with
# warnings as errors, and a clang build with AddressSanitizer, UndefinedBehaviorSanitizer and
# the fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
bash scripts/check-format.sh

jobs=$(nproc)
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON
(cd build && ctest --output-on-failure --parallel "$jobs")

CC=clang CXX=clang++ bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQM_WERROR=ON \
  -DQM_SANITIZE=ON -DQM_FUZZ=ON -DQM_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure --parallel "$jobs")
