// ZipPlugin: the running CRC-32 (gzip, zip) and Adler-32 (zlib) over a range
// of bytes. Neither inverts its value: the caller starts and ends the CRC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

uint32_t updateCrc32(uint32_t crc, const uint8_t* bytes, size_t count);
uint32_t updateAdler32(uint32_t adler, const uint8_t* bytes, size_t count);

}  // namespace zip
