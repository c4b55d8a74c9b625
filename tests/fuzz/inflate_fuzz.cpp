// Fuzz target for ZipPlugin's inflate loop. Each input is raw deflate data
// (first byte's low bit clear), read as the kernel reads it: block headers
// and stored blocks here, decoding tables built the kernel's way from the
// code lengths, the symbols by the module's decoder; or (low bit set) a
// literal/length table, a distance table and source bytes taken straight
// from the input, with a stream state within the ranges the primitive
// accepts. Every buffer is a heap allocation of its exact size, so
// AddressSanitizer reports any read or write outside the output, the source
// and the two tables. Invalid data must end in a refusal, never a fault.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/ZipPlugin/inflate_decoder.h"
#include "tests/unit/inflate_test_tables.h"

namespace {

using inflate_tables::decodingTable;
using inflate_tables::distanceValues;
using inflate_tables::fixedLiteralLengths;
using inflate_tables::literalValues;

constexpr size_t MaxOutput = 1 << 18;

struct Bits {
  const uint8_t* data;
  size_t size;
  zip::InflateState* s;
  bool ok = true;
  uint32_t take(uint32_t n) {
    while (s->bitCount < n) {
      if (s->sourcePosition >= size) {
        ok = false;
        return 0;
      }
      s->bitBuffer |= uint32_t{data[s->sourcePosition++]} << s->bitCount;
      s->bitCount += 8;
    }
    uint32_t v = s->bitBuffer & ((1u << n) - 1);
    s->bitBuffer >>= n;
    s->bitCount -= n;
    return v;
  }
};

// Decodes with tables of exactly their own size, into an output of exactly
// its own size, growing it (by a fresh allocation) when the decoder stops.
bool decode(zip::InflateState& s, std::vector<uint8_t>& output, const std::vector<uint32_t>& lit,
            const std::vector<uint32_t>& dist) {
  std::vector<uint32_t> l(lit), d(dist);
  zip::DecodingTable literals{l.data(), static_cast<uint32_t>(l.size())};
  zip::DecodingTable distances{d.data(), static_cast<uint32_t>(d.size())};
  for (int rounds = 0; rounds < 64; rounds++) {
    s.output = output.data();
    s.outputSize = static_cast<uint32_t>(output.size());
    if (!zip::inflateBlock(s, literals, distances)) return false;
    if ((s.state & 2) == 0) return true;
    if (output.size() >= MaxOutput) return false;
    std::vector<uint8_t> grown(output.size() * 2 + 16);
    std::copy(output.begin(), output.end(), grown.begin());
    output.swap(grown);
  }
  return false;
}

void inflateRaw(const uint8_t* data, size_t size) {
  std::vector<uint8_t> source(data, data + size), output(64);
  zip::InflateState s{};
  s.source = source.data();
  s.sourceSize = static_cast<uint32_t>(source.size());
  s.sourceLimit = s.sourceSize;
  Bits in{source.data(), source.size(), &s};
  static const uint32_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int blocks = 0; blocks < 256; blocks++) {
    uint32_t final = in.take(1), type = in.take(2);
    if (!in.ok || type == 3) return;
    std::vector<uint32_t> lit, dist;
    if (type == 0) {
      in.take(s.bitCount % 8);
      uint32_t length = in.take(16);
      if (!in.ok || (in.take(16) ^ 0xFFFF) != length) return;
      if (s.sourcePosition + length > source.size() || s.readLimit + length > MaxOutput) return;
      std::vector<uint8_t> grown(s.readLimit + length + 64);
      std::copy(output.begin(), output.begin() + s.readLimit, grown.begin());
      output.swap(grown);
      for (uint32_t i = 0; i < length; i++) output[s.readLimit++] = source[s.sourcePosition++];
    } else if (type == 1) {
      lit = decodingTable(fixedLiteralLengths(), literalValues());
      dist = decodingTable(std::vector<uint32_t>(30, 5), distanceValues());
    } else {
      uint32_t hlit = in.take(5) + 257, hdist = in.take(5) + 1, hclen = in.take(4) + 4;
      std::vector<uint32_t> clLengths(19);
      for (uint32_t k = 0; k < hclen; k++) clLengths[order[k]] = in.take(3);
      if (!in.ok) return;
      std::vector<uint32_t> clValues(19);
      for (uint32_t k = 0; k < 19; k++) clValues[k] = k;
      std::vector<uint32_t> cl = decodingTable(clLengths, clValues);
      std::vector<uint32_t> lengths(hlit + hdist);
      for (size_t i = 0; i < lengths.size();) {
        // Code-length symbols, looked up as the kernel does.
        uint32_t bits = cl[0] >> 24, base = 2, entry = 0;
        for (;;) {
          if (bits > 16) return;
          uint32_t v = in.take(bits);
          if (!in.ok || base + v - 1 >= cl.size()) return;
          entry = cl[base + v - 1];
          if ((entry & 0x3F000000u) == 0) break;
          bits = entry >> 24;
          base = entry & 0xFFFF;
        }
        if (entry < 16) {
          lengths[i++] = entry;
          continue;
        }
        if (entry == 16 && i == 0) return;
        uint32_t value = entry == 16 ? lengths[i - 1] : 0;
        uint32_t repeat = entry == 16 ? 3 + in.take(2) : entry == 17 ? 3 + in.take(3) : 11 + in.take(7);
        if (!in.ok || i + repeat > lengths.size()) return;
        while (repeat-- > 0) lengths[i++] = value;
      }
      lit = decodingTable(std::vector<uint32_t>(lengths.begin(), lengths.begin() + hlit), literalValues());
      dist = decodingTable(std::vector<uint32_t>(lengths.begin() + hlit, lengths.end()), distanceValues());
    }
    if (type != 0) {
      s.state = static_cast<int32_t>(final | 2);
      if (!decode(s, output, lit, dist)) return;
    }
    if (final) return;
  }
}

// Tables and source straight from the input: two 16-bit word counts, the
// words, then the state's fields and the source bytes.
void inflateArbitrary(const uint8_t* data, size_t size) {
  size_t at = 1;
  auto byte = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
  auto word = [&]() { uint32_t w = 0; for (int k = 0; k < 4; k++) w |= byte() << (8 * k); return w; };
  uint32_t litCount = (byte() | (byte() << 8)) % 600, distCount = (byte() | (byte() << 8)) % 200;
  std::vector<uint32_t> lit(litCount), dist(distCount);
  for (auto& w : lit) w = word();
  for (auto& w : dist) w = word();
  zip::InflateState s{};
  s.bitCount = byte() % 31;
  s.bitBuffer = word() & static_cast<uint32_t>((uint64_t{1} << s.bitCount) - 1);
  uint32_t readLimit = byte() % 64;
  std::vector<uint8_t> output(readLimit + byte() % 200);
  s.readLimit = std::min<uint32_t>(readLimit, static_cast<uint32_t>(output.size()));
  std::vector<uint8_t> source(data + std::min(at, size), data + size);
  s.source = source.data();
  s.sourceSize = static_cast<uint32_t>(source.size());
  s.sourceLimit = s.sourceSize;
  s.state = 3;
  decode(s, output, lit, dist);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) inflateArbitrary(data, size);
  else inflateRaw(data + 1, size - 1);
  return 0;
}
