#!/usr/bin/env bash
# Builds Slogo and starts it on the demo device folder of the build tree.
# Arguments are passed on: scripts/run.sh - привет, мама
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build --target slogo
export SLOGO_ROOT="${SLOGO_ROOT:-$PWD/build/demo}"
exec build/app/slogo "$@"
