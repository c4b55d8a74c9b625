#!/usr/bin/env bash
# Sets up a fresh machine, builds the VM and runs it on the default image
# (Zerva.image in the current directory or beside the program).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZERVAW_BUILD_DIR:-build}

tools/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zervaw
status=0
"$build/zervaw" "$@" || status=$?
# The VM itself says nothing when no image opens; say it here.
if [ "$status" -eq 8 ]; then
  echo "demo: no image opened (looked for Zerva.image here and in $build/); status 8" >&2
elif [ "$status" -ne 0 ]; then
  echo "demo: zervaw ended with status $status" >&2
fi
exit "$status"
