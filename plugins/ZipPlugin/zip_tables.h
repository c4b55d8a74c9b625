// ZipPlugin: the constant tables of the deflate format (length and distance
// codes, their extra bits and bases) and the CRC-32 table, built at compile
// time from the format's rules so that no table is typed by hand.
#pragma once

#include <array>
#include <cstdint>

namespace zip {

constexpr uint32_t WindowSize = 32768;
constexpr uint32_t WindowMask = WindowSize - 1;
constexpr uint32_t HashTableSize = 32768;
constexpr uint32_t HashMask = HashTableSize - 1;
constexpr uint32_t HashShift = 5;
constexpr uint32_t MinMatch = 3;
constexpr uint32_t MaxMatch = 258;
constexpr uint32_t LiteralLengthCodes = 286;
constexpr uint32_t DistanceCodes = 30;
constexpr uint32_t LengthCodeCount = 28;  // codes 257..284; 285 is never emitted

// Extra bits of length codes 257..284, indexed by code - 257.
constexpr std::array<uint8_t, LengthCodeCount> zipExtraLengthBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Base length minus 3 of each length code, indexed by code - 257.
constexpr std::array<uint16_t, LengthCodeCount> zipBaseLength = [] {
  std::array<uint16_t, LengthCodeCount> base{};
  uint16_t next = 0;
  for (uint32_t c = 0; c < LengthCodeCount; c++) {
    base[c] = next;
    next = static_cast<uint16_t>(next + (1u << zipExtraLengthBits[c]));
  }
  return base;
}();

// Length code (257..284) of each match length, indexed by length - 3. Length
// 258 takes code 284 with 5 extra bits of value 31, never code 285.
constexpr std::array<uint16_t, 256> zipMatchLengthCodes = [] {
  std::array<uint16_t, 256> codes{};
  for (uint32_t c = 0; c < LengthCodeCount; c++)
    for (uint32_t i = 0; i < (1u << zipExtraLengthBits[c]) && zipBaseLength[c] + i < 256; i++)
      codes[zipBaseLength[c] + i] = static_cast<uint16_t>(257 + c);
  return codes;
}();

// Extra bits of distance codes 0..29.
constexpr std::array<uint8_t, DistanceCodes> zipExtraDistanceBits = [] {
  std::array<uint8_t, DistanceCodes> bits{};
  for (uint32_t c = 0; c < DistanceCodes; c++) bits[c] = static_cast<uint8_t>(c < 4 ? 0 : c / 2 - 1);
  return bits;
}();

// Base distance minus 1 of each distance code.
constexpr std::array<uint16_t, DistanceCodes> zipBaseDistance = [] {
  std::array<uint16_t, DistanceCodes> base{};
  uint32_t next = 0;
  for (uint32_t c = 0; c < DistanceCodes; c++) {
    base[c] = static_cast<uint16_t>(next);
    next += 1u << zipExtraDistanceBits[c];
  }
  return base;
}();

// Distance code of distance d: entry d - 1 for d up to 256, entry
// 256 + ((d - 1) >> 7) beyond (entries 256 and 257 are never used).
constexpr std::array<uint8_t, 512> zipDistanceCodes = [] {
  std::array<uint8_t, 512> codes{};
  for (uint32_t c = 0; c < DistanceCodes; c++)
    for (uint32_t d = zipBaseDistance[c]; d < zipBaseDistance[c] + (1u << zipExtraDistanceBits[c]); d++) {
      if (d < 256) codes[d] = static_cast<uint8_t>(c);
      else codes[256 + (d >> 7)] = static_cast<uint8_t>(c);
    }
  return codes;
}();

// The reflected CRC-32 table of the polynomial 0xEDB88320.
constexpr std::array<uint32_t, 256> zipCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

static_assert(zipMatchLengthCodes[0] == 257 && zipMatchLengthCodes[255] == 284, "length 3 and 258");
static_assert(zipBaseLength[27] == 224 && zipBaseDistance[29] == 24576, "last bases");
static_assert(zipDistanceCodes[0] == 0 && zipDistanceCodes[256 + (32767 >> 7)] == 29, "first and last distance");
static_assert(zipCrcTable[1] == 0x77073096u, "CRC-32 table");

}  // namespace zip
