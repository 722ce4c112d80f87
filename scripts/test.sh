#!/usr/bin/env bash
# Checks that the sources are formatted as .clang-format says, then builds
# Slogo and runs every test: the unit and window tests, the end-to-end tests
# of the built program (under Xvfb), then the same tests once more in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target
# for a short, bounded time.
#   SLOGO_QUICK=1   only the first build and its tests
#   SLOGO_FUZZ_SECONDS=N   seconds per fuzz target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"

echo "== formatting"
scripts/check-format.sh

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
[ "${SLOGO_QUICK:-0}" = "1" ] && exit 0

echo "== sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSLOGO_SANITIZE=ON \
  -DSLOGO_BUILD_BENCH=OFF > /dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600)

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzzing"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSLOGO_FUZZ=ON -DSLOGO_BUILD_TESTS=OFF -DSLOGO_BUILD_BENCH=OFF > /dev/null
  cmake --build build-fuzz -j "$jobs"
  fuzz/run.sh build-fuzz "${SLOGO_FUZZ_SECONDS:-20}"
fi
echo "all tests passed"
