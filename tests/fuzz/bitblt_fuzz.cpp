// Fuzz target: random BitBlt states through the transfer. The input chooses
// the Forms (depth, pixel order, extent), the rule, the rectangles (from far
// outside the Forms to inside them), a halftone, a colour map and whether the
// source is the destination; each Form's bits are an allocation of exactly
// its size, so AddressSanitizer reports any access outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/BitBltPlugin/bitblt_internal.h"
#include "plugins/BitBltPlugin/bitblt_plugin.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  uint32_t byte() {
    if (size == 0) return 0;
    size--;
    return *data++;
  }
  uint32_t word() { return byte() | byte() << 8 | byte() << 16 | byte() << 24; }
  // Mostly values near the Forms (extent up to span), now and then one at
  // the ends of 32 bits.
  int64_t coordinate(int span) {
    uint32_t kind = byte();
    if (kind < 8) {
      static constexpr int64_t far[8] = {INT32_MIN, INT32_MAX, -(int64_t{1} << 30), (int64_t{1} << 30) - 1,
                                         -65536, 65536, INT32_MIN + 1, INT32_MAX - 1};
      return far[kind];
    }
    return static_cast<int64_t>(byte() % static_cast<uint32_t>(span + 12)) - 6;
  }
};

constexpr int Depths[6] = {1, 2, 4, 8, 16, 32};

struct Bits {
  uint32_t* words = nullptr;
  size_t count = 0;
  ~Bits() { delete[] words; }
};

bool makeForm(Input& in, bitblt::FormState& form, Bits& bits) {
  int depth = Depths[in.byte() % 6];
  if (in.byte() & 1) depth = -depth;
  vlInt width = static_cast<vlInt>(in.byte() % 80), height = static_cast<vlInt>(in.byte() % 8);
  vlInt ppw = 32 / (depth < 0 ? -depth : depth);
  bits.count = static_cast<size_t>((width + ppw - 1) / ppw * height);
  // An empty Form still has an address to point at.
  bits.words = new uint32_t[bits.count == 0 ? 1 : bits.count];
  for (size_t i = 0; i < bits.count; i++) bits.words[i] = in.word();
  return bitblt::setFormFromBits(form, reinterpret_cast<uint8_t*>(bits.words), static_cast<int64_t>(bits.count) * 4,
                                 width, height, depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bitblt;
  static bool initialised = BitBltPlugin_initialiseModule() != 0;
  (void)initialised;
  Input in{data, size};
  Bits destBits, sourceBits;
  if (!makeForm(in, dest, destBits)) return 0;
  destForm = 1;
  uint32_t shape = in.byte();
  bool itself = shape & 1, hasSource = shape & 2;
  noSource = !hasSource;
  sourceForm = itself ? 1 : 2;
  if (hasSource) {
    if (itself) {
      source = dest;
    } else if (!makeForm(in, source, sourceBits)) {
      return 0;
    }
  }
  do combinationRule = static_cast<vlInt>(in.byte() % 42);
  while (!isValidRule(combinationRule));
  sourceAlpha = static_cast<vlInt>(in.byte());
  componentAlphaModeColor = in.word();
  componentAlphaModeAlpha = in.byte();
  gammaLookupTable = ungammaLookupTable = nullptr;

  std::vector<uint32_t> halftone(in.byte() % 5);
  for (uint32_t& w : halftone) w = in.word();
  noHalftone = halftone.empty();
  halftoneBase = halftone.data();
  halftoneHeight = static_cast<vlInt>(halftone.size());

  // A lookup table of a power-of-two size, and shifts and masks or none.
  cmFlags = 0, cmMask = 0, cmBitsPerColor = 0;
  cmShiftTable = nullptr, cmMaskTable = nullptr, cmLookupTable = nullptr;
  uint32_t mapKind = in.byte();
  std::vector<uint32_t> lookup;
  int32_t shifts[4];
  uint32_t masks[4];
  if (hasSource && (mapKind & 3) != 0) {
    static constexpr size_t sizes[6] = {1, 2, 16, 256, 512, 4096};
    lookup.resize(sizes[(mapKind >> 2) % 6]);
    for (uint32_t& w : lookup) w = in.word();
    cmFlags = 5;
    cmLookupTable = lookup.data();
    cmMask = static_cast<uint32_t>(lookup.size() - 1);
    cmBitsPerColor = lookup.size() == 512 ? 3 : lookup.size() == 4096 ? 4 : 0;
    if (mapKind & 0x40) {
      for (int i = 0; i < 4; i++) shifts[i] = static_cast<int8_t>(in.byte()), masks[i] = in.word();
      cmShiftTable = shifts;
      cmMaskTable = masks;
      cmFlags |= 2;
    }
  } else if (hasSource) {
    setupColorMasks();
  }

  destX = in.coordinate(80), destY = in.coordinate(8), width = in.coordinate(80), height = in.coordinate(8);
  sourceX = hasSource ? in.coordinate(80) : 0;
  sourceY = hasSource ? in.coordinate(8) : 0;
  clipX = in.coordinate(80), clipY = in.coordinate(8), clipWidth = in.coordinate(80), clipHeight = in.coordinate(8);
  clampClipRectangle();
  clipRange();
  if (bbW > 0 && bbH > 0) transferLockedAndClipped();
  return 0;
}
