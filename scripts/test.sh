#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test through CTest. Set KELVO_BUILD_DIR to build elsewhere, KELVO_CMAKE_ARGS to add
# CMake options (for example -DKELVO_SANITIZE=OFF -DKELVO_TSAN=ON).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build="${KELVO_BUILD_DIR:-build/asan}"
jobs="$(nproc)"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=ON ${KELVO_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
