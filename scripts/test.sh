#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test through CTest; then builds the tests of the folders that run threads of their
# own with ThreadSanitizer and runs those.
#
# Both builds compile with -O1 -g1: the level the sanitizers are meant for, line tables for their
# reports, and about half the compile time of -O2 -g, and in unity batches (CMAKE_UNITY_BUILD): the
# files of a batch share the parsing of their heavy headers. That keeps the two builds within a CI
# budget on a two-core runner.
#
# KELVO_BUILD_DIR / KELVO_TSAN_BUILD_DIR: build folders (build/asan, build/tsan);
# KELVO_CMAKE_ARGS: further CMake options for both builds; KELVO_RUN_TSAN=0 skips the second run.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs="$(nproc)"
sanitizer_flags="-O1 -g1 -DNDEBUG"
configure() {
  # shellcheck disable=SC2086
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$sanitizer_flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$sanitizer_flags" \
    -DCMAKE_UNITY_BUILD=ON \
    "${@:2}" ${KELVO_CMAKE_ARGS:-}
}

build="${KELVO_BUILD_DIR:-build/asan}"
configure "$build" -DKELVO_SANITIZE=ON
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)

if [[ "${KELVO_RUN_TSAN:-1}" == 1 ]]; then
  # The folders whose code runs threads of its own; their tests alone are built in this run.
  threaded="libutils;hal;sim;controller;restserver;app"
  tsan="${KELVO_TSAN_BUILD_DIR:-build/tsan}"
  configure "$tsan" -DKELVO_TSAN=ON -DKELVO_BUILD_BENCH=OFF "-DKELVO_TEST_FOLDERS=$threaded"
  cmake --build "$tsan" -j "$jobs" --target kelvo_tests
  labels="^($(echo "$threaded" | tr ';' '|'))\$"
  (cd "$tsan" && ctest --output-on-failure -j "$jobs" --timeout 600 -L "$labels")
fi
