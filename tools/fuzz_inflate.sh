#!/usr/bin/env bash
# Builds ZipPlugin's inflate fuzz target (clang, libFuzzer, AddressSanitizer)
# and runs it for a bounded time, seeded with raw deflate data that Python's
# zlib writes at several levels and strategies. Exits non-zero when the fuzzer
# finds a fault; the input that caused it is left in the build directory's
# inflate-fuzz-artifacts/.
#
# usage: tools/fuzz_inflate.sh [seconds]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${ZERVAW_FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZERVAW_FUZZ=ON -DZERVAW_BENCH=OFF >/dev/null
cmake --build "$build" --target inflate_fuzz

corpus="$build/inflate-fuzz-corpus"
artifacts="$build/inflate-fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
# Seeds: a zero byte (raw deflate follows) before zlib's data of a short text.
python3 - "$corpus" <<'PY'
import sys, zlib
text = b"the quick brown fox jumps over the lazy dog; the lazy dog sleeps. " * 20 + bytes(range(256))
for level in (0, 1, 6, 9):
    for name, strategy in (("default", zlib.Z_DEFAULT_STRATEGY), ("fixed", zlib.Z_FIXED), ("huffman", zlib.Z_HUFFMAN_ONLY)):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
        open("%s/seed-%d-%s" % (sys.argv[1], level, name), "wb").write(b"\0" + c.compress(text) + c.flush())
PY

log="$build/fuzz-inflate.log"
echo "fuzz_inflate: running the inflate fuzz target for ${seconds}s (log: $log)"
if ! "$build/tests/fuzz/inflate_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
     -max_len=8192 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
  tail -60 "$log" >&2
  echo "fuzz_inflate: the fuzzer found a fault; its input is in $artifacts" >&2
  exit 1
fi
grep -E '^Done [0-9]+ runs' "$log" || true
