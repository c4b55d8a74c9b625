#!/usr/bin/env bash
# Builds the BitBlt fuzz target (clang, libFuzzer, AddressSanitizer) and runs
# it for a bounded time on random transfer states. Exits non-zero when the
# fuzzer finds a fault; the input that caused it is left in the build
# directory's bitblt-fuzz-artifacts/.
#
# usage: tools/fuzz_bitblt.sh [seconds]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=${ZERVAW_FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZERVAW_FUZZ=ON -DZERVAW_BENCH=OFF >/dev/null
cmake --build "$build" --target bitblt_fuzz

corpus="$build/bitblt-fuzz-corpus"
artifacts="$build/bitblt-fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"

log="$build/fuzz-bitblt.log"
echo "fuzz_bitblt: running the BitBlt fuzz target for ${seconds}s (log: $log)"
if ! "$build/tests/fuzz/bitblt_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
     -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
  tail -60 "$log" >&2
  echo "fuzz_bitblt: the fuzzer found a fault; its input is in $artifacts" >&2
  exit 1
fi
grep -E '^Done [0-9]+ runs' "$log" || true
