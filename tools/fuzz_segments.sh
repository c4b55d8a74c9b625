#!/usr/bin/env bash
# Builds the image-segment loading fuzz target (clang, libFuzzer,
# AddressSanitizer) and runs it for a bounded time, seeded with segments that
# the real store primitive writes at start-up. Exits non-zero when the fuzzer
# finds a fault; the input that caused it is left in the build directory's
# segment-fuzz-artifacts/.
#
# usage: tools/fuzz_segments.sh [seconds]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${ZERVAW_FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZERVAW_FUZZ=ON -DZERVAW_BENCH=OFF >/dev/null
cmake --build "$build" --target segment_fuzz

corpus="$build/segment-fuzz-corpus"
artifacts="$build/segment-fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"

log="$build/fuzz-segments.log"
echo "fuzz_segments: running the segment loader's fuzz target for ${seconds}s (log: $log)"
if ! ZERVAW_SEGMENT_SEED_DIR="$corpus" "$build/tests/fuzz/segment_fuzz" -max_total_time="$seconds" \
     -close_fd_mask=1 -timeout=20 -rss_limit_mb=4096 -max_len=65536 -artifact_prefix="$artifacts/" "$corpus" \
     >"$log" 2>&1; then
  tail -60 "$log" >&2
  echo "fuzz_segments: the fuzzer found a fault; its input is in $artifacts" >&2
  exit 1
fi
grep -E '^Done [0-9]+ runs' "$log" || true
