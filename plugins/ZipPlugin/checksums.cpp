// ZipPlugin: CRC-32 by the byte table, Adler-32 with its sums reduced once
// per run of bytes short enough that they cannot overflow 32 bits.
#include "plugins/ZipPlugin/checksums.h"

#include "plugins/ZipPlugin/zip_tables.h"

namespace zip {

namespace {
constexpr uint32_t AdlerModulus = 65521;
// The most bytes whose sums stay below 2^32 before a reduction.
constexpr size_t AdlerRun = 5552;
}  // namespace

uint32_t updateCrc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; i++) crc = (crc >> 8) ^ zipCrcTable[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

uint32_t updateAdler32(uint32_t adler, const uint8_t* bytes, size_t count) {
  if (count == 0) return adler;
  // A value from the image may hold sums at or above the modulus: reducing
  // them first gives what the per-byte rule gives after its first step.
  uint32_t s1 = (adler & 0xFFFF) % AdlerModulus;
  uint32_t s2 = (adler >> 16) % AdlerModulus;
  while (count > 0) {
    size_t run = count < AdlerRun ? count : AdlerRun;
    count -= run;
    while (run-- > 0) {
      s1 += *bytes++;
      s2 += s1;
    }
    s1 %= AdlerModulus;
    s2 %= AdlerModulus;
  }
  return (s2 << 16) | s1;
}

}  // namespace zip
