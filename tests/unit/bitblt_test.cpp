// BitBlt: the combination rules against pixman where pixman computes the
// same thing, and transfers at every pair of depths and pixel orders on
// random Forms against a plain per-pixel reference written here (clipping,
// colour maps, halftones and Forms copied onto themselves included).
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <vector>

#include "plugins/BitBltPlugin/bitblt_internal.h"
#include "plugins/BitBltPlugin/bitblt_plugin.h"

namespace {

using namespace bitblt;

// ---- Forms -------------------------------------------------------------------------

struct TestForm {
  int width, height, depth;  // depth negative: leftmost pixel in the low bits
  // Rows stand top to bottom, each padded to a whole number of 32-bit words.
  std::vector<uint32_t> words;
  int bits() const { return depth < 0 ? -depth : depth; }
  int ppw() const { return 32 / bits(); }
  // Rounds up, so a partly used last word counts: 33 pixels of one bit need (33 + 31) / 32 = 2
  // words.
  int wordsPerRow() const { return (width + ppw() - 1) / ppw(); }
  // How far right a word must be shifted to bring pixel x to the low bits. For x = 1, a depth of 8
  // gives 32 - 8 - 8 = 16 and a depth of -8 gives 8.
  int shiftOf(int x) const {
    int at = (x % ppw()) * bits();
    return depth > 0 ? 32 - bits() - at : at;
  }
  // A depth of 32 is set apart because shifting a 32-bit value by 32 is undefined in C++.
  uint32_t mask() const { return bits() == 32 ? 0xFFFFFFFF : (1u << bits()) - 1; }
  uint32_t& wordOf(int x, int y) { return words[static_cast<size_t>(y * wordsPerRow() + x / ppw())]; }
  uint32_t at(int x, int y) const {
    return (words[static_cast<size_t>(y * wordsPerRow() + x / ppw())] >> shiftOf(x)) & mask();
  }
  void put(int x, int y, uint32_t v) {
    // Only the pixel's own bits are replaced, so its neighbours and the padding of the row
    // survive, and excess high bits of v are dropped. referenceRule relies on that, since its
    // complements set bits above the pixel.
    uint32_t& w = wordOf(x, y);
    w = (w & ~(mask() << shiftOf(x))) | ((v & mask()) << shiftOf(x));
  }
};

// Fills whole words, padding included, so that a transfer which touches the padding shows up in
// expectSameForm.
TestForm randomForm(std::mt19937& rng, int width, int height, int depth) {
  TestForm f{width, height, depth, {}};
  f.words.resize(static_cast<size_t>(f.wordsPerRow() * height));
  for (uint32_t& w : f.words) w = rng();
  return f;
}

void bindForm(FormState& state, TestForm& f) {
  ASSERT_TRUE(setFormFromBits(state, reinterpret_cast<uint8_t*>(f.words.data()),
                              static_cast<int64_t>(f.words.size()) * 4, f.width, f.height, f.depth));
}

// ---- The reference ----------------------------------------------------------------------

uint32_t convertPixel(uint32_t p, int from, int to) {
  if (from == to) return p;
  if (from == 16 && to == 32) {
    // Each five-bit component goes to the top of its eight bits and alpha stays 0: 0x7FFF becomes
    // 0x00F8F8F8.
    uint32_t v = ((p >> 10) & 31) << 19 | ((p >> 5) & 31) << 11 | (p & 31) << 3;
    // A pixel that was not 0 must not turn into 0, which several rules treat as "no source".
    // 0x8000 has only the unused top bit set, so its components are all 0 and it becomes 1.
    return v == 0 && p != 0 ? 1 : v;
  }
  if (from == 32 && to == 16) {
    // Drops the low three bits of each component and the whole alpha. 0x00070707 and 0xFF000000
    // would both come out as 0, and so become 1.
    uint32_t v = ((p >> 19) & 31) << 10 | ((p >> 11) & 31) << 5 | ((p >> 3) & 31);
    return v == 0 && p != 0 ? 1 : v;
  }
  return p;  // the low bits, once masked to the destination's depth
}

// Component layout of one destination pixel: (count, bits, shift of the i-th).
int componentShift(int depth, int i) { return depth == 32 ? 8 * i : depth == 16 ? 5 * i : 0; }
// At 16 bits the top bit belongs to no component, so eachComponent always answers it as 0. Below
// 16 bits the whole pixel is one component.
int componentCount(int depth) { return depth == 32 ? 4 : depth == 16 ? 3 : 1; }
int componentBits(int depth) { return depth == 32 ? 8 : depth == 16 ? 5 : depth; }

// Takes the two pixels apart, calls f with the source component, the destination component and the
// largest value a component can hold, and puts the masked results back in place. Nothing carries
// from one component into the next.
template <typename F>
uint32_t eachComponent(uint32_t s, uint32_t d, int depth, F f) {
  uint32_t m = componentBits(depth) == 32 ? 0xFFFFFFFF : (1u << componentBits(depth)) - 1, r = 0;
  for (int i = 0; i < componentCount(depth); i++) {
    int at = componentShift(depth, i);
    r |= (f((s >> at) & m, (d >> at) & m, m) & m) << at;
  }
  return r;
}

// Takes one pixel of each Form, already cut to the depth, and answers the new destination pixel.
// The result may have bits set above the pixel, which the caller must mask.
uint32_t referenceRule(int rule, uint32_t s, uint32_t d, int depth) {
  switch (rule) {
    case 0: return 0;
    case 1: return s & d;
    case 2: return s & ~d;
    case 3: return s;
    case 4: return ~s & d;
    case 5: return d;
    case 6: return s ^ d;
    case 7: return s | d;
    case 8: return ~(s | d);
    case 9: return ~s ^ d;
    case 10: return ~d;
    case 11: return s | ~d;
    case 12: return ~s;
    case 13: return ~s | d;
    case 14: return ~(s & d);
    case 15: return d;
    // Saturating add: 200 + 100 in eight bits gives 255 instead of wrapping to 44.
    case 20: return eachComponent(s, d, depth, [](uint32_t a, uint32_t b, uint32_t m) { return a + b > m ? m : a + b; });
    // Subtracts the smaller from the larger, as an unsigned difference would otherwise wrap.
    case 21: return eachComponent(s, d, depth, [](uint32_t a, uint32_t b, uint32_t) { return a > b ? a - b : b - a; });
    case 25: return s == 0 ? d : s;
    case 26: return s == 0 ? d : 0;
    case 27: return eachComponent(s, d, depth, [](uint32_t a, uint32_t b, uint32_t) { return a > b ? a : b; });
    case 28: return eachComponent(s, d, depth, [](uint32_t a, uint32_t b, uint32_t) { return a < b ? a : b; });
    // The smaller of the inverted source and the destination: 200 and 100 in eight bits give
    // min(55, 100) = 55.
    case 29: return eachComponent(s, d, depth, [](uint32_t a, uint32_t b, uint32_t m) { return m - a < b ? m - a : b; });
    case 37:
      return eachComponent(s, d, depth, [depth](uint32_t a, uint32_t b, uint32_t) {
        // The added ones make the largest value neutral: with a = 255 in eight bits, (256 * (b +
        // 1) - 1) >> 8 is b again, and with a = 0 the result is 0.
        return static_cast<uint32_t>(((uint64_t{a} + 1) * (b + 1) - 1) >> componentBits(depth));
      });
    case 39: return s == d ? 0 : d;
  }
  // Reached when a rule is put in PixelRules without a case above.
  ADD_FAILURE() << "no reference for rule " << rule;
  return d;
}

// Rules whose result for a word is the result of each of its pixels.
constexpr int PixelRules[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 25, 26, 27, 28, 29, 37, 39};

// The alpha test fills this by position, so the order of the fields matters.
struct Transfer {
  int rule;
  int64_t destX, destY, width, height, sourceX, sourceY, clipX, clipY, clipWidth, clipHeight;
  // One word per row, repeated down the destination.
  std::vector<uint32_t> halftone;  // empty: none
  // The size must be a power of two, because size - 1 serves as the mask of the index.
  std::vector<uint32_t> lookup;    // empty: no colour map
};

// Runs the plug-in's transfer on the Forms (source null: none; the same
// object as dest: a Form onto itself).
void runTransfer(TestForm& d, TestForm* s, const Transfer& t) {
  // The plug-in takes its arguments from globals, so a run sets them afresh, or it would inherit
  // the clip, halftone or colour map of the run before.
  BitBltPlugin_initialiseModule();
  bindForm(dest, d);
  destForm = 1;
  // Equal numbers in destForm and sourceForm mark one Form used as both; 2 marks a separate
  // source.
  sourceForm = s == nullptr ? 0 : s == &d ? 1 : 2;
  noSource = s == nullptr;
  if (s != nullptr) bindForm(source, *s);
  combinationRule = t.rule;
  noHalftone = t.halftone.empty();
  halftoneBase = t.halftone.data();
  halftoneHeight = static_cast<vlInt>(t.halftone.size());
  destX = t.destX, destY = t.destY, width = t.width, height = t.height;
  sourceX = t.sourceX, sourceY = t.sourceY;
  clipX = t.clipX, clipY = t.clipY, clipWidth = t.clipWidth, clipHeight = t.clipHeight;
  cmFlags = 0, cmMask = 0, cmBitsPerColor = 0;
  cmShiftTable = nullptr, cmMaskTable = nullptr, cmLookupTable = nullptr;
  if (!t.lookup.empty()) {
    cmFlags = 5;
    cmLookupTable = const_cast<uint32_t*>(t.lookup.data());
    // A table of 256 entries gives the mask 255. A table of one entry gives 0, so every pixel maps
    // to that entry.
    cmMask = static_cast<uint32_t>(t.lookup.size() - 1);
  } else if (s != nullptr) {
    setupColorMasks();
  }
  // The rectangle is clipped before bbW and bbH are tested, and nothing is transferred when either
  // is empty.
  clampClipRectangle();
  clipRange();
  if (bbW > 0 && bbH > 0) transferLockedAndClipped();
}

// Computes the expected Form pixel by pixel. Reads come from d and from a copy of the source while
// writes go to out, so the order of the walk cannot matter even when s is d.
TestForm referenceTransfer(const TestForm& d, const TestForm* s, const Transfer& t) {
  TestForm out = d;
  TestForm before = s != nullptr ? *s : TestForm{};
  int64_t cx0 = t.clipX < 0 ? 0 : t.clipX, cy0 = t.clipY < 0 ? 0 : t.clipY;
  // The far edge is measured from the unclamped origin: clipX = -6 with clipWidth = 10 leaves
  // columns 0 to 3. A negative width leaves none.
  int64_t cx1 = std::min<int64_t>(t.clipX + t.clipWidth, d.width), cy1 = std::min<int64_t>(t.clipY + t.clipHeight, d.height);
  for (int y = 0; y < d.height; y++) {
    for (int x = 0; x < d.width; x++) {
      if (x < cx0 || x >= cx1 || y < cy0 || y >= cy1) continue;
      if (x < t.destX || x >= t.destX + t.width || y < t.destY || y >= t.destY + t.height) continue;
      // Without a source every bit is 1, so a halftone alone paints its pattern.
      uint32_t sp = d.mask();
      if (s != nullptr) {
        int64_t px = x - t.destX + t.sourceX, py = y - t.destY + t.sourceY;
        // A destination pixel whose source pixel lies outside the source Form keeps its value.
        if (px < 0 || py < 0 || px >= s->width || py >= s->height) continue;
        uint32_t raw = before.at(static_cast<int>(px), static_cast<int>(py));
        sp = t.lookup.empty() ? convertPixel(raw, s->bits(), d.bits()) : t.lookup[raw & (t.lookup.size() - 1)];
      }
      if (!t.halftone.empty()) {
        // The pattern is anchored to the destination Form, not to the rectangle: y picks the row
        // and the position of x within its word picks the bits.
        uint32_t pattern = t.halftone[static_cast<size_t>(y) % t.halftone.size()];
        sp &= (pattern >> d.shiftOf(x)) & d.mask();
      }
      // Colour map entries are random 32-bit words, so the source is cut to the destination's
      // depth before the rule sees it; otherwise tests such as s == 0 would look at foreign bits.
      out.put(x, y, referenceRule(t.rule, sp & d.mask(), d.at(x, y), d.bits()));
    }
  }
  return out;
}

std::string describe(const TestForm& d, const TestForm* s, const Transfer& t) {
  char text[400];
  snprintf(text, sizeof text,
           "rule %d, dest %dx%d depth %d, source %s %dx%d depth %d, at %lld,%lld size %lldx%lld from %lld,%lld, clip "
           "%lld,%lld %lldx%lld, halftone rows %zu, map %zu",
           t.rule, d.width, d.height, d.depth, s == &d ? "(itself)" : "", s ? s->width : 0, s ? s->height : 0,
           s ? s->depth : 0, (long long)t.destX, (long long)t.destY, (long long)t.width, (long long)t.height,
           (long long)t.sourceX, (long long)t.sourceY, (long long)t.clipX, (long long)t.clipY, (long long)t.clipWidth,
           (long long)t.clipHeight, t.halftone.size(), t.lookup.size());
  return text;
}

// Both ends are included, and low must not exceed high.
int64_t between(std::mt19937& rng, int64_t low, int64_t high) {
  return std::uniform_int_distribution<int64_t>(low, high)(rng);
}

// Mostly rectangles that overlap the Forms, with edges anywhere in a word;
// now and then a clip rectangle of its own, or one reaching outside.
Transfer randomTransfer(std::mt19937& rng, const TestForm& d, const TestForm* s) {
  Transfer t{};
  t.rule = PixelRules[rng() % (sizeof PixelRules / sizeof PixelRules[0])];
  // Ranges reach past the Form on both sides and include zero widths and heights, so empty and
  // overhanging rectangles turn up too.
  t.destX = between(rng, -4, d.width - 1);
  t.destY = between(rng, -2, d.height - 1);
  t.width = between(rng, 0, d.width + 4);
  t.height = between(rng, 0, d.height + 2);
  if (s != nullptr) {
    t.sourceX = between(rng, -4, s->width - 1);
    t.sourceY = between(rng, -2, s->height - 1);
    // Onto itself on the same rows, where the walk must go right to left.
    if (s == &d && rng() % 2 == 0) t.sourceY = t.destY, t.sourceX = t.destX - between(rng, -3, 9);
  }
  // By default the clip is the whole destination; the branch below may replace it with one that
  // starts outside or has a negative size.
  t.clipX = 0, t.clipY = 0, t.clipWidth = d.width, t.clipHeight = d.height;
  if (rng() % 3 == 0) {
    t.clipX = between(rng, -6, d.width);
    t.clipY = between(rng, -3, d.height);
    t.clipWidth = between(rng, -2, d.width + 12);
    t.clipHeight = between(rng, -2, d.height + 6);
  }
  if (rng() % 4 == 0) {
    t.halftone.resize(static_cast<size_t>(between(rng, 1, 4)));
    for (uint32_t& w : t.halftone) w = rng();
  }
  return t;
}

// Stops at the first wrong pixel so that a bad transfer gives one message.
void expectSameForm(const TestForm& expected, const TestForm& actual, const std::string& what) {
  for (int y = 0; y < expected.height; y++)
    for (int x = 0; x < expected.width; x++)
      if (expected.at(x, y) != actual.at(x, y)) {
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << actual.at(x, y) << ", expected "
                      << expected.at(x, y);
        return;
      }
  // Padding bits of each row's last word are not pixels, but no transfer
  // may change them either.
  EXPECT_EQ(expected.words, actual.words) << what << ": bits outside the pixels changed";
}

constexpr int Depths[] = {1, 2, 4, 8, 16, 32};

// The seed is fixed and one generator feeds all rounds, so a failure repeats when the test runs
// from its start, but an added random draw changes every later case.
TEST(BitBltTransfer, EveryDepthPairAndPixelOrderMatchesThePerPixelReference) {
  std::mt19937 rng(20261227);
  for (int from : Depths) {
    for (int to : Depths) {
      for (int order = 0; order < 4; order++) {
        for (int round = 0; round < 25; round++) {
          // Bit 0 of order flips the source's pixel order and bit 1 the destination's, which
          // covers all four combinations.
          int sourceDepth = order & 1 ? -from : from, destDepth = order & 2 ? -to : to;
          TestForm d = randomForm(rng, static_cast<int>(between(rng, 1, 70)), static_cast<int>(between(rng, 1, 5)), destDepth);
          TestForm s = randomForm(rng, static_cast<int>(between(rng, 1, 70)), static_cast<int>(between(rng, 1, 5)), sourceDepth);
          Transfer t = randomTransfer(rng, d, &s);
          if (from <= 8 && round % 5 == 0) {
            // Tables may have fewer entries than the source has pixel values; the mask then drops
            // the index's upper bits. Sources above eight bits are left out, which keeps tables to
            // 256 entries.
            t.lookup.resize(size_t{1} << between(rng, 0, from));
            for (uint32_t& w : t.lookup) w = rng();
          }
          // Must come before runTransfer, which overwrites d.
          TestForm expected = referenceTransfer(d, &s, t);
          runTransfer(d, &s, t);
          expectSameForm(expected, d, describe(d, &s, t));
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(BitBltTransfer, FillsAndFormsCopiedOntoThemselvesMatchTheReference) {
  std::mt19937 rng(7);
  for (int depth : Depths) {
    for (int round = 0; round < 400; round++) {
      int signedDepth = round % 2 ? -depth : depth;
      TestForm d = randomForm(rng, static_cast<int>(between(rng, 1, 80)), static_cast<int>(between(rng, 1, 6)), signedDepth);
      // Two rounds in three copy the Form onto itself; the others are fills without a source.
      bool itself = round % 3 != 0;
      Transfer t = randomTransfer(rng, d, itself ? &d : nullptr);
      // Onto itself through a colour map: the pixel loop, which must read
      // the source as it was before the transfer.
      if (itself && depth <= 8 && round % 4 == 1) {
        t.lookup.resize(size_t{1} << depth);
        for (uint32_t& w : t.lookup) w = rng();
      }
      TestForm expected = referenceTransfer(d, itself ? &d : nullptr, t);
      std::string what = describe(d, itself ? &d : nullptr, t);
      runTransfer(d, itself ? &d : nullptr, t);
      expectSameForm(expected, d, what);
      if (HasFailure()) return;
    }
  }
}

// A 32-bit source over a 32-bit destination: premultiplied alpha per pixel
// (rule 34) and per component (rule 41), each component computed on its own.
TEST(BitBltTransfer, AlphaFromA32BitSourceBlendsEachPixelAsItsRuleSays) {
  std::mt19937 rng(34);
  TestForm d = randomForm(rng, 37, 3, 32), s = randomForm(rng, 37, 3, 32);
  // Forces the special cases among the random pixels: word 0 is opaque, word 1 has alpha 0 but
  // keeps its colour, and word 6 keeps its alpha but has no colour.
  for (size_t i = 0; i < s.words.size(); i++) {
    if (i % 5 == 0) s.words[i] |= 0xFF000000;
    if (i % 5 == 1) s.words[i] &= i % 2 ? 0x00FFFFFF : 0xFF000000;
  }
  for (int rule : {34, 41}) {
    // The second rule starts from what the first left in d, hence a new copy each time.
    TestForm before = d;
    componentAlphaModeColor = 0x00FF8040;
    componentAlphaModeAlpha = 255;
    gammaLookupTable = ungammaLookupTable = nullptr;
    // 40 columns starting at 2 overrun the Form and are clipped to 2 through 36; columns 0 and 1
    // must stay as they were.
    runTransfer(d, &s, {rule, 2, 0, 40, 3, 0, 0, 0, 0, 37, 3, {}, {}});
    for (int y = 0; y < 3; y++) {
      for (int x = 0; x < 37; x++) {
        uint32_t sp = x >= 2 ? s.at(x - 2, y) : 0, dp = before.at(x, y), expected = dp;
        // Rule 34 copies an opaque source pixel and skips one with alpha 0, even if it has colour.
        // In between, alpha 128 with components 100 over 200 gives 100 + (200 * 127 >> 8) = 199.
        if (x >= 2 && rule == 34 && sp >> 24 == 255) expected = sp;
        if (x >= 2 && rule == 34 && sp >> 24 != 255 && sp >> 24 != 0)
          expected = eachComponent(sp, dp, 32, [a = sp >> 24](uint32_t sc, uint32_t dc, uint32_t) {
            uint32_t v = sc + ((dc * (255 - a)) >> 8);
            return v > 255 ? 255u : v;
          });
        // For rule 41 the source's colour components are the coverage of the fixed colour, one
        // each, so a pixel whose three are 0 leaves the destination alone whatever its alpha.
        if (x >= 2 && rule == 41 && (sp & 0xFFFFFF) != 0) {
          expected = 0;
          for (int c = 0; c < 3; c++) {
            // Dividing by 256 loses a little: full coverage of the blue 0x40 gives 64 * 255 >> 8 =
            // 63.
            uint32_t a = (sp >> (8 * c)) & 255, cc = (0x00FF8040 >> (8 * c)) & 255, dc = (dp >> (8 * c)) & 255;
            expected |= std::min(255u, ((cc * a) >> 8) + ((dc * (255 - a)) >> 8)) << (8 * c);
          }
          uint32_t aa = sp >> 24;
          expected |= std::min(255u, aa + (((255 - aa) * (dp >> 24)) >> 8)) << 24;
        }
        ASSERT_EQ(expected, d.at(x, y)) << "rule " << rule << " at " << x << "," << y << " of " << std::hex << sp
                                        << " over " << dp;
      }
    }
  }
}

// ---- Rules as pure functions -----------------------------------------------------------------

uint32_t applyRule(int rule, uint32_t s, uint32_t d, int depth) {
  // Calls a rule on two words directly, without clipping or the transfer loops. The depth, pixels
  // per word and full store mask are set first because rules may read them.
  BitBltPlugin_initialiseModule();
  dest.depth = depth;
  dest.ppw = 32 / depth;
  destMask = 0xFFFFFFFF;
  // Rule n sits at index n + 1 of the table.
  return opTable[rule + 1](s, d);
}

// pixman composites whole images; one row of n pixels each way.
std::vector<uint32_t> pixmanComposite(pixman_op_t op, pixman_format_code_t format, const std::vector<uint32_t>& s,
                                      std::vector<uint32_t> d, int pixels) {
  // In bytes, as pixman expects. The images use the vectors' memory directly; d came by value, so
  // pixman writes into this copy, and releasing the images does not free it.
  int stride = static_cast<int>(d.size() * 4);
  pixman_image_t* src = pixman_image_create_bits(format, pixels, 1, const_cast<uint32_t*>(s.data()), stride);
  pixman_image_t* dst = pixman_image_create_bits(format, pixels, 1, d.data(), stride);
  pixman_image_composite32(op, src, nullptr, dst, 0, 0, 0, 0, 0, 0, pixels, 1);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  return d;
}

TEST(BitBltRules, SaturatingAddLightenDarkenAndDifferenceAgreeWithPixman) {
  struct Case {
    int rule;
    pixman_op_t op;
    bool opaqueOnly;  // the blend modes equal the rule on opaque pixels
    uint32_t compared;  // rule 21 takes the alpha's difference too, pixman keeps it opaque
  } cases[] = {
      {20, PIXMAN_OP_ADD, false, 0xFFFFFFFF},
      {27, PIXMAN_OP_LIGHTEN, true, 0xFFFFFFFF},
      {28, PIXMAN_OP_DARKEN, true, 0xFFFFFFFF},
      {21, PIXMAN_OP_DIFFERENCE, true, 0x00FFFFFF},
  };
  std::mt19937 rng(41);
  for (const Case& c : cases) {
    // 32 bits: one a8r8g8b8 pixel a word.
    std::vector<uint32_t> s(4096), d(4096);
    // The fixed pair puts each component on an edge: added, 0x80 + 0x80 and 0xFF + 0xFF saturate,
    // while 0x01 + 0x7F just reaches 0x80, giving 0xFFFF80FF.
    for (size_t i = 0; i < s.size(); i++) {
      s[i] = rng();
      d[i] = rng();
      // The edges of each component, where saturation and borrows show.
      if (i % 7 == 0) s[i] = 0x80FF0180, d[i] = 0x80FF7F80;
      if (c.opaqueOnly) s[i] |= 0xFF000000, d[i] |= 0xFF000000;
    }
    std::vector<uint32_t> expected = pixmanComposite(c.op, PIXMAN_a8r8g8b8, s, d, 4096);
    for (size_t i = 0; i < s.size(); i++)
      ASSERT_EQ(expected[i] & c.compared, applyRule(c.rule, s[i], d[i], 32) & c.compared)
          << "rule " << c.rule << " at 32 bits on " << std::hex << s[i] << ", " << d[i];
    // 16 bits: two x1r5g5b5 pixels a word; the unused top bit of each is 0.
    for (size_t i = 0; i < s.size(); i++) s[i] &= 0x7FFF7FFF, d[i] &= 0x7FFF7FFF;
    // 4096 words hold 8192 pixels here. The format has no alpha, so pixman treats its pixels as
    // opaque and the blend modes need no further preparation.
    expected = pixmanComposite(c.op, PIXMAN_x1r5g5b5, s, d, 8192);
    for (size_t i = 0; i < s.size(); i++)
      ASSERT_EQ(expected[i] & 0x7FFF7FFF, applyRule(c.rule, s[i], d[i], 16))
          << "rule " << c.rule << " at 16 bits on " << std::hex << s[i] << ", " << d[i];
  }
}

// Expected values come first in each row. Rule 34 called directly on source 0 gives 0xFE per
// component, 255 * 255 >> 8 = 254, whereas a whole transfer skips such pixels. Rule 38 reverses
// the pixels of the destination word, and rule 39 clears those equal to the source: 0x11 and 0x44
// vanish, 0xAB stays.
TEST(BitBltRules, TheRulesOfComponentsAndAlphaOnTheirEdgeCases) {
  struct Case {
    uint32_t expected;
    int rule, depth;
    uint32_t s, d;
  } cases[] = {
      {0xFFFF0202, 20, 32, 0x80FF0101, 0x80010101},
      {0x7FFF, 20, 16, 0x7C00 | 0x3E0 | 0x10, 0x7C00 | 0x3E0 | 0x10},
      {0x20202020, 21, 8, 0x10301030, 0x30103010},
      {0xFF800000 | 127, 24, 32, 0x80FF0000, 0xFF0000FF},
      {0x12345678, 24, 32, 0x00FFFFFF, 0x12345678},
      {0xFFABCDEF, 24, 32, 0xFFABCDEF, 0x12345678},
      {0xFEFEFEFE, 34, 32, 0, 0xFFFFFFFF},
      {0xFF000000, 34, 32, 0xFF000000, 0x12345678},
      {0x44AB2211, 25, 8, 0x00AB0000, 0x44332211},
      {0x44332211, 38, 8, 0, 0x11223344},
      {0x87654321, 38, 4, 0, 0x12345678},
      {0x7F123456, 40, 32, 0x7F000000, 0x00123456},
      {0, 40, 32, 0x7F000000, 0},
      {0x00AB0000, 39, 8, 0x11220044, 0x11AB0044},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, applyRule(c.rule, c.s, c.d, c.depth))
        << "rule " << c.rule << " at " << c.depth << " on " << std::hex << c.s << ", " << c.d;
}

TEST(BitBltRules, DifferenceCountsOnlyPixelsInsideTheStoreMask) {
  // Called only to set the depth to 16; its result is unused. It also resets destMask, so the
  // narrower mask must be set afterwards.
  applyRule(32, 0, 0, 16);
  bitCount = 0;
  destMask = 0x0000FFFF;
  opTable[33](0x00010002, 0x00000000);
  EXPECT_EQ(2, bitCount);  // the low pixel: blue differs by 2
  bitCount = 0;
  // destMask still covers only the low pixel, yet the high pixel's difference of 1 is added to the
  // low one's 2.
  opTable[23](0x00010002, 0x00000000);
  EXPECT_EQ(3, bitCount);  // rule 22 counts the whole word
}

// ---- Forms the loader refuses -------------------------------------------------------------------

TEST(BitBltLoading, OnlyTheSixDepthsAndBitsLargeEnoughAreAccepted) {
  FormState f{};
  uint32_t words[4] = {};
  // 16 bytes are plenty for one pixel at these depths, so the depth alone is the reason for
  // refusal.
  for (int depth : {0, 3, 5, 7, 12, 24, 33, 64, -3, -64})
    EXPECT_FALSE(setFormFromBits(f, reinterpret_cast<uint8_t*>(words), 16, 1, 1, depth)) << depth;
  // Four 32-bit pixels fill the 16 bytes exactly; the fifth in the next check would need 20.
  EXPECT_TRUE(setFormFromBits(f, reinterpret_cast<uint8_t*>(words), 16, 4, 1, 32));
  EXPECT_FALSE(setFormFromBits(f, reinterpret_cast<uint8_t*>(words), 16, 5, 1, 32));
  EXPECT_TRUE(setFormFromBits(f, reinterpret_cast<uint8_t*>(words), 16, 8, 1, -16));
  EXPECT_EQ(0, f.msb);
  // A row wider than 31 bits of bytes is refused even with no rows to hold.
  EXPECT_FALSE(setFormFromBits(f, reinterpret_cast<uint8_t*>(words), 0, 0x3FFFFFFF, 0, 32));
  // An empty Form needs no bytes and is accepted.
  EXPECT_TRUE(setFormFromBits(f, reinterpret_cast<uint8_t*>(words), 0, 0, 0, 8));
}

}  // namespace
