#!/usr/bin/env bash
# Builds the image loader's fuzz target (clang, libFuzzer, AddressSanitizer)
# and runs it for a bounded time on images the image builder writes and on the
# kept regression inputs. Exits non-zero when the fuzzer finds a fault; the
# input that caused it is left in the build directory's fuzz-artifacts/.
#
# usage: tools/fuzz_loader.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${ZERVAW_FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZERVAW_FUZZ=ON -DZERVAW_BENCH=OFF >/dev/null
cmake --build "$build" --target loader_fuzz loader_images

# Seeds: every variant the loader tests use, written by the image builder.
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
"$build/tests/cli/loader_images" "$corpus" >/dev/null

log="$build/fuzz-loader.log"
echo "fuzz_loader: running the loader's fuzz target for ${seconds}s (log: $log)"
if ! "$build/tests/fuzz/loader_fuzz" -max_total_time="$seconds" -close_fd_mask=1 -timeout=20 \
     -rss_limit_mb=4096 -artifact_prefix="$artifacts/" "$corpus" tests/cli/fixtures/loader_crashes \
     >"$log" 2>&1; then
  grep -v 'Vorlane Warning' "$log" | tail -60 >&2
  echo "fuzz_loader: the fuzzer found a fault; its input is in $artifacts" >&2
  exit 1
fi
grep -E '^Done [0-9]+ runs' "$log" || true
