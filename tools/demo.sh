#!/usr/bin/env bash
# Sets up a fresh machine, builds the VM and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZERVAW_BUILD_DIR:-build}

tools/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zervaw
exec "$build/zervaw" "$@"
