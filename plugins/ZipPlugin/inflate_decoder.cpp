// ZipPlugin: the inflate loop: table-driven symbol decoding, bit reading from
// the source, and the overlapping forward copy of matches.
#include "plugins/ZipPlugin/inflate_decoder.h"

namespace zip {

namespace {

constexpr uint32_t EndOfBlock = 256;
constexpr uint32_t MaxLookupBits = 16;

// The decoder's registers: the stream's bit state and positions held in
// locals for the loop (stores into the output could otherwise alias them),
// written back only when a call ends well.
struct Registers {
  const uint8_t* source;
  uint32_t sourceSize;
  uint32_t position;
  uint64_t buffer;
  uint32_t count;

  // The bits are taken least significant first. A read past the source's
  // end fails: the data are truncated or the tables do not fit them.
  bool read(uint32_t n, uint32_t* value) {
    while (count < n) {
      if (position >= sourceSize) return false;
      buffer |= static_cast<uint64_t>(source[position++]) << count;
      count += 8;
    }
    *value = static_cast<uint32_t>(buffer) & ((1u << n) - 1);
    buffer >>= n;
    count -= n;
    return true;
  }

  bool decode(const DecodingTable& table, uint32_t* answer) {
    if (table.size == 0) return false;
    uint32_t bits = table.words[0] >> 24;
    uint32_t base = 2;
    for (;;) {
      uint32_t value = 0;
      if (bits > MaxLookupBits || !read(bits, &value)) return false;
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
};

}  // namespace

bool inflateBlock(InflateState& s, const DecodingTable& literals, const DecodingTable& distances) {
  Registers r{s.source, s.sourceSize, s.sourcePosition, s.bitBuffer, s.bitCount};
  uint8_t* const output = s.output;
  const uint32_t outputSize = s.outputSize;
  const uint32_t sourceLimit = s.sourceLimit;
  uint32_t readLimit = s.readLimit;
  bool ended = false;
  while (readLimit < outputSize && r.position <= sourceLimit) {
    Registers saved = r;
    uint32_t v = 0;
    if (!r.decode(literals, &v)) return false;
    if (v < EndOfBlock) {
      output[readLimit++] = static_cast<uint8_t>(v);
      continue;
    }
    if (v == EndOfBlock) {
      ended = true;
      break;
    }
    uint32_t length = v & 0xFFFF;
    uint32_t extra = (v >> 16) > 0 ? (v >> 16) - 1 : 0;
    uint32_t bits = 0;
    if (extra > MaxLookupBits || !r.read(extra, &bits)) return false;
    length += bits;
    uint32_t d = 0;
    if (!r.decode(distances, &d)) return false;
    uint32_t distance = d & 0xFFFF;
    extra = d >> 16;
    if (extra > MaxLookupBits || !r.read(extra, &bits)) return false;
    distance += bits;
    if (static_cast<uint64_t>(readLimit) + length >= outputSize) {
      r = saved;  // the next call, with more room, decodes it again
      break;
    }
    // The match must start inside what is already decoded.
    if (distance == 0 || distance > readLimit) return false;
    uint8_t* to = output + readLimit;
    const uint8_t* from = to - distance;
    for (uint32_t i = 0; i < length; i++) to[i] = from[i];
    readLimit += length;
  }
  if (ended) s.state &= 1;
  s.readLimit = readLimit;
  s.sourcePosition = r.position;
  s.bitBuffer = static_cast<uint32_t>(r.buffer);
  s.bitCount = r.count;
  return true;
}

}  // namespace zip
