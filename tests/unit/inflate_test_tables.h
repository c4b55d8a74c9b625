// The decoding tables the inflate tests hand ZipPlugin's decoder, built from
// a block's code lengths the way the kernel builds them (the plug-in only
// reads them): shared by the codec's unit tests and the inflate fuzz target.
// Over-subscribed lengths, which the kernel refuses before building, give
// codes that overlap; the table is then merely wrong, never outside itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/ZipPlugin/zip_tables.h"

namespace inflate_tables {

// A leaf no code reaches: its "next lookup" is wider than any code.
constexpr uint32_t Invalid = 17u << 24;

// One lookup's entries, the symbols sorted into them by their next code bits
// (reversed, as the lookup reads them); every symbol given shares the code
// bits before depth, and none is shorter than depth + bits.
inline void fillLookup(std::vector<uint32_t>& words, const std::vector<uint32_t>& lengths,
                       const std::vector<uint32_t>& codes, const std::vector<uint32_t>& values,
                       const std::vector<size_t>& symbols, uint32_t depth, uint32_t bits) {
  size_t start = words.size(), count = size_t{1} << bits;
  uint32_t qLength = depth + bits;
  words.resize(start + count, Invalid);
  std::vector<std::vector<size_t>> buckets(count);
  for (size_t s : symbols) {
    uint32_t chunk = (codes[s] >> (lengths[s] - qLength)) & static_cast<uint32_t>(count - 1), v = 0;
    for (uint32_t i = 0; i < bits; i++) v |= ((chunk >> i) & 1) << (bits - 1 - i);
    buckets[v].push_back(s);
  }
  for (size_t v = 0; v < count; v++) {
    const std::vector<size_t>& matching = buckets[v];
    if (matching.empty()) continue;
    uint32_t shortest = 99;
    bool leaf = false;
    for (size_t s : matching) {
      if (lengths[s] == qLength) {
        words[start + v] = values[s];
        leaf = true;
      }
      shortest = std::min(shortest, lengths[s]);
    }
    if (leaf) continue;
    words[start + v] = ((shortest - qLength) << 24) | static_cast<uint32_t>(words.size() + 1);
    fillLookup(words, lengths, codes, values, matching, qLength, shortest - qLength);
  }
}

// The table of the canonical code of lengths (0: the symbol is unused), each
// symbol's leaf holding its value: word 0 the first lookup's bits, then the
// lookups, each as wide as takes every code it reaches one step nearer its end.
inline std::vector<uint32_t> decodingTable(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& values) {
  uint32_t count[16] = {}, next[16] = {}, code = 0, shortest = 99;
  std::vector<size_t> symbols;
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) {
      count[lengths[s]]++;
      symbols.push_back(s);
      shortest = std::min(shortest, lengths[s]);
    }
  if (symbols.empty()) return {0, Invalid};
  for (int bits = 1; bits < 16; bits++) next[bits] = code = (code + count[bits - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s : symbols) codes[s] = next[lengths[s]]++ & ((1u << lengths[s]) - 1);
  std::vector<uint32_t> words{shortest << 24};
  fillLookup(words, lengths, codes, values, symbols, 0, shortest);
  return words;
}

// The fixed code's literal/length lengths (its distances: 30 of length 5).
inline std::vector<uint32_t> fixedLiteralLengths() {
  std::vector<uint32_t> l(288);
  for (size_t i = 0; i < 288; i++) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return l;
}

// The leaves of the literal/length and distance symbols: a literal's byte,
// 256 the end of block; a length or distance its extra bits (a length's plus
// one) above its base.
inline std::vector<uint32_t> literalValues() {
  std::vector<uint32_t> v(288, Invalid);
  for (uint32_t i = 0; i <= 256; i++) v[i] = i;
  for (uint32_t c = 0; c < 28; c++)
    v[257 + c] = ((zip::zipExtraLengthBits[c] + 1u) << 16) | (zip::zipBaseLength[c] + 3u);
  v[285] = (1u << 16) | 258;
  return v;
}

inline std::vector<uint32_t> distanceValues() {
  std::vector<uint32_t> v(32, Invalid);
  for (uint32_t c = 0; c < 30; c++) v[c] = (uint32_t{zip::zipExtraDistanceBits[c]} << 16) | (zip::zipBaseDistance[c] + 1u);
  return v;
}

}  // namespace inflate_tables
