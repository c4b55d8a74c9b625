// ZipPlugin: the inflate loop: table-driven symbol decoding, bit reading from
// the source, and the overlapping forward copy of matches.
#include "plugins/ZipPlugin/inflate_decoder.h"

namespace zip {

namespace {

constexpr uint32_t EndOfBlock = 256;
constexpr uint32_t MaxLookupBits = 16;

// The bits are taken least significant first. A read past the source's end
// fails: the data are truncated or the tables do not fit them.
bool readBits(InflateState& s, uint32_t n, uint32_t* value) {
  uint64_t buffer = s.bitBuffer;
  uint32_t count = s.bitCount;
  while (count < n) {
    if (s.sourcePosition >= s.sourceSize) return false;
    buffer |= static_cast<uint64_t>(s.source[s.sourcePosition++]) << count;
    count += 8;
  }
  *value = static_cast<uint32_t>(buffer & ((uint64_t{1} << n) - 1));
  s.bitBuffer = static_cast<uint32_t>(buffer >> n);
  s.bitCount = count - n;
  return true;
}

bool decode(InflateState& s, const DecodingTable& table, uint32_t* answer) {
  if (table.size == 0) return false;
  uint32_t bits = table.words[0] >> 24;
  uint32_t base = 2;
  for (;;) {
    if (bits > MaxLookupBits) return false;
    uint32_t value = 0;
    if (!readBits(s, bits, &value)) return false;
    // Positions count from 1 and word 0 is the header, not an entry.
    uint64_t index = static_cast<uint64_t>(base) + value - 1;
    if (index < 1 || index >= table.size) return false;
    uint32_t entry = table.words[index];
    if ((entry & 0x3F000000u) == 0) {
      *answer = entry;
      return true;
    }
    bits = entry >> 24;
    base = entry & 0xFFFF;
  }
}

}  // namespace

bool inflateBlock(InflateState& s, const DecodingTable& literals, const DecodingTable& distances) {
  while (s.readLimit < s.outputSize && s.sourcePosition <= s.sourceLimit) {
    uint32_t savedBuffer = s.bitBuffer, savedCount = s.bitCount, savedPosition = s.sourcePosition;
    uint32_t v = 0;
    if (!decode(s, literals, &v)) return false;
    if (v < EndOfBlock) {
      s.output[s.readLimit++] = static_cast<uint8_t>(v);
      continue;
    }
    if (v == EndOfBlock) {
      s.state &= 1;
      return true;
    }
    uint32_t length = v & 0xFFFF;
    uint32_t extra = (v >> 16) > 0 ? (v >> 16) - 1 : 0;
    uint32_t bits = 0;
    if (extra > MaxLookupBits) return false;
    if (extra > 0) {
      if (!readBits(s, extra, &bits)) return false;
      length += bits;
    }
    uint32_t d = 0;
    if (!decode(s, distances, &d)) return false;
    uint32_t distance = d & 0xFFFF;
    extra = d >> 16;
    if (extra > MaxLookupBits) return false;
    if (extra > 0) {
      if (!readBits(s, extra, &bits)) return false;
      distance += bits;
    }
    if (static_cast<uint64_t>(s.readLimit) + length >= s.outputSize) {
      s.bitBuffer = savedBuffer;
      s.bitCount = savedCount;
      s.sourcePosition = savedPosition;
      return true;
    }
    // The match must start inside what is already decoded.
    if (distance == 0 || distance > s.readLimit) return false;
    uint8_t* to = s.output + s.readLimit;
    const uint8_t* from = to - distance;
    for (uint32_t i = 0; i < length; i++) to[i] = from[i];
    s.readLimit += length;
  }
  return true;
}

}  // namespace zip
