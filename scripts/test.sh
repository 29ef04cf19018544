#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test through CTest; then builds the tests of the folders that run threads with
# ThreadSanitizer and runs those. Set KELVO_BUILD_DIR to build elsewhere, KELVO_CMAKE_ARGS to add
# CMake options to the first build, KELVO_RUN_TSAN=1 to add the second run (off by default until its
# time on a two-core runner is known).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build="${KELVO_BUILD_DIR:-build/asan}"
jobs="$(nproc)"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=ON ${KELVO_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)

if [[ "${KELVO_RUN_TSAN:-0}" == 1 ]]; then
  # The folders whose code runs threads of its own; their tests alone are built in this run.
  threaded="libutils;hal;sim;controller;restserver;app"
  tsan="${KELVO_TSAN_BUILD_DIR:-build/tsan}"
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TSAN=ON -DKELVO_BUILD_BENCH=OFF \
    "-DKELVO_TEST_FOLDERS=$threaded"
  cmake --build "$tsan" -j "$jobs" --target kelvo_tests
  labels="^($(echo "$threaded" | tr ';' '|'))\$"
  (cd "$tsan" && ctest --output-on-failure -j "$jobs" --timeout 600 -L "$labels")
fi
