#!/usr/bin/env bash
# Sets up a fresh machine, builds the VM and the default image (Zerva.image,
# written beside the program) and runs the VM on it, headless. Arguments go
# to zervaw after -headless, so -interactive opens a window instead, and an
# image name (build/WindowDemo.image) runs that image.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZERVAW_BUILD_DIR:-build}

tools/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zervaw demo_image window_demo_image
status=0
"$build/zervaw" -headless "$@" || status=$?
case "$status" in
  0) echo "demo: every step of the default image checked out (status 0)" ;;
  8) echo "demo: no image opened (looked for Zerva.image here and in $build/); status 8" >&2 ;;
  *) echo "demo: zervaw ended with status $status" >&2 ;;
esac
exit "$status"
