#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
# Exits non-zero when anything fails; ctest prints the summary. The suite runs
# twice: in the ordinary build and in a sanitized one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZERVAW_BUILD_DIR:-build}

tools/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitized=${ZERVAW_SANITIZE_BUILD_DIR:-build-san}
cmake -S . -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZERVAW_SANITIZE=ON -DZERVAW_BENCH=OFF >/dev/null
cmake --build "$sanitized"
# The VM keeps its heap, code zone, modules and window until it exits, and the
# window system's libraries keep their own: leaks are not what this run is for.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
  ctest --test-dir "$sanitized" --output-on-failure -j "$(nproc)" "$@"
# The loader's fuzz target, for a bounded time (clang build of its own).
tools/fuzz_loader.sh "${ZERVAW_FUZZ_SECONDS:-60}"
# Image-segment loading's fuzz target, in the same clang build.
tools/fuzz_segments.sh "${ZERVAW_SEGMENT_FUZZ_SECONDS:-30}"
# BitBlt transfers on random states, in the same clang build.
tools/fuzz_bitblt.sh "${ZERVAW_BITBLT_FUZZ_SECONDS:-10}"
# ZipPlugin's inflate fuzz target, in the same clang build.
tools/fuzz_inflate.sh "${ZERVAW_INFLATE_FUZZ_SECONDS:-20}"
