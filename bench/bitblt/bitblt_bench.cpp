// Full-screen BitBlt at 32 bits beside pixman doing the same: a copy between
// two Forms, a fill, and premultiplied alpha blending of a source whose
// pixels are opaque, clear and translucent in runs. Each reports megapixels
// per second of CPU time ("Mpx/s"): on a loaded machine the wall time says
// more about the load than about the loops. Run build/bench/bitblt_bench.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <vector>

#include "plugins/BitBltPlugin/bitblt_internal.h"
#include "plugins/BitBltPlugin/bitblt_plugin.h"

namespace {

constexpr int Width = 1920, Height = 1080;

struct Screen {
  std::vector<uint32_t> destWords, sourceWords;
  Screen() : destWords(Width * Height), sourceWords(Width * Height) {
    std::mt19937 rng(1);
    for (uint32_t& w : destWords) w = rng() | 0xFF000000;
    // Runs of 16 pixels: opaque, clear, then translucent (premultiplied).
    for (size_t i = 0; i < sourceWords.size(); i++) {
      uint32_t run = static_cast<uint32_t>(i / 16 % 3), alpha = run == 0 ? 255 : run == 1 ? 0 : 128;
      uint32_t c = rng() & 0x7F7F7F;
      sourceWords[i] = alpha == 0 ? 0 : alpha == 255 ? (c | 0xFF000000) : (c & 0x7F7F7F) | alpha << 24;
    }
  }
};

Screen& screen() {
  static Screen s;
  return s;
}

// The plug-in's state for one full-screen transfer of the rule.
void setUpTransfer(vlInt rule, bool withSource, const uint32_t* fillWord) {
  using namespace bitblt;
  BitBltPlugin_initialiseModule();
  Screen& s = screen();
  setFormFromBits(dest, reinterpret_cast<uint8_t*>(s.destWords.data()), int64_t{Width} * Height * 4, Width, Height, 32);
  setFormFromBits(source, reinterpret_cast<uint8_t*>(s.sourceWords.data()), int64_t{Width} * Height * 4, Width,
                  Height, 32);
  destForm = 1;
  sourceForm = 2;
  noSource = !withSource;
  combinationRule = rule;
  noHalftone = fillWord == nullptr;
  halftoneBase = fillWord;
  halftoneHeight = 1;
  cmFlags = 0;
  destX = destY = sourceX = sourceY = clipX = clipY = 0;
  width = clipWidth = Width;
  height = clipHeight = Height;
}

void transfer() {
  bitblt::clipRange();
  bitblt::transferLockedAndClipped();
}

void report(benchmark::State& state) {
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * Width * Height / 1e6,
                                               benchmark::Counter::kIsRate);
}

pixman_image_t* image(std::vector<uint32_t>& words) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, Width, Height, words.data(), Width * 4);
}

void BitBltCopy(benchmark::State& state) {
  setUpTransfer(3, true, nullptr);
  for (auto _ : state) transfer();
  report(state);
}

void PixmanCopy(benchmark::State& state) {
  pixman_image_t *src = image(screen().sourceWords), *dst = image(screen().destWords);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, Width, Height);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  report(state);
}

void BitBltFill(benchmark::State& state) {
  static const uint32_t pixel = 0xFF336699;
  setUpTransfer(3, false, &pixel);
  for (auto _ : state) transfer();
  report(state);
}

void PixmanFill(benchmark::State& state) {
  for (auto _ : state)
    pixman_fill(screen().destWords.data(), Width, 32, 0, 0, Width, Height, 0xFF336699);
  report(state);
}

void BitBltAlphaBlend(benchmark::State& state) {
  setUpTransfer(34, true, nullptr);
  for (auto _ : state) transfer();
  report(state);
}

void PixmanAlphaBlend(benchmark::State& state) {
  pixman_image_t *src = image(screen().sourceWords), *dst = image(screen().destWords);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, Width, Height);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  report(state);
}

BENCHMARK(BitBltCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BitBltFill)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BitBltAlphaBlend)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanAlphaBlend)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
