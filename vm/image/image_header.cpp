// Decoding the image header and deriving run settings and heap size from it.
#include "vm/image/image_header.h"

namespace {

uvlInt word32(const uint8_t* p, bool swapped) {
  if (swapped) return (uvlInt)p[0] << 24 | (uvlInt)p[1] << 16 | (uvlInt)p[2] << 8 | p[3];
  return (uvlInt)p[3] << 24 | (uvlInt)p[2] << 16 | (uvlInt)p[1] << 8 | p[0];
}

uint16_t word16(const uint8_t* p, bool swapped) {
  return swapped ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
}

}  // namespace

ImageHeader decodeImageHeader(const uint8_t (&bytes)[ImageHeaderBytes], bool swapped) {
  ImageHeader h;
  const uint8_t* b = bytes;
  h.imageFormat = word32(b + 0, swapped);
  h.headerSize = word32(b + 4, swapped);
  h.dataSize = word32(b + 8, swapped);
  h.oldBaseAddress = word32(b + 12, swapped);
  h.specialObjectsOop = word32(b + 16, swapped);
  h.lastHash = word32(b + 20, swapped);
  h.savedWindowSize = word32(b + 24, swapped);
  h.headerFlags = word32(b + 28, swapped);
  h.extraVMMemory = word32(b + 32, swapped);
  h.desiredNumStackPages = word16(b + 36, swapped);
  h.desiredJexCodeSizeKB = word16(b + 38, swapped);
  h.desiredEdenBytes = word32(b + 40, swapped);
  h.maxExtSemTabSize = word16(b + 44, swapped);
  h.the2ndUnknownShort = word16(b + 46, swapped);
  h.firstSegmentSize = word32(b + 48, swapped);
  h.freeOldSpace = word32(b + 52, swapped);
  return h;
}

ImageRunSettings imageRunSettings(const ImageHeader& header, vlInt desiredNumStackPages,
                                  uvlInt desiredJexCodeSize, uvlInt desiredEdenBytes,
                                  uvlInt defaultCodeSize) {
  ImageRunSettings s;
  s.numStackPages = desiredNumStackPages != 0        ? desiredNumStackPages
                    : header.desiredNumStackPages != 0 ? header.desiredNumStackPages
                                                       : DefaultNumStackPages;
  s.jexCodeSize = desiredJexCodeSize != 0            ? desiredJexCodeSize
                  : header.desiredJexCodeSizeKB != 0 ? (uvlInt)header.desiredJexCodeSizeKB * 1024
                                                     : defaultCodeSize;
  s.edenBytes = desiredEdenBytes != 0          ? desiredEdenBytes
                : header.desiredEdenBytes != 0 ? header.desiredEdenBytes
                                               : DefaultEdenBytes;
  return s;
}

ImageHeapSize imageHeapSize(uvlInt jexCodeSize, uvlInt edenBytes, uvlInt dataSize,
                            uvlInt reserveBytes, uvlInt freeOldSpace, uvlInt extraVMMemory,
                            uvlInt growHeadroom) {
  const int64_t fixed = (int64_t)jexCodeSize + edenBytes + dataSize;
  const int64_t reserve = reserveBytes;
  const int64_t H = extraVMMemory ? extraVMMemory : growHeadroom ? growHeadroom : DefaultHeadroom;
  const int64_t f = freeOldSpace;

  ImageHeapSize size;
  size.minimum = (uint64_t)(fixed + reserve);
  int64_t total;
  if (f >= H) {
    // The image brings enough free space of its own: no headroom.
    total = fixed + reserve;
  } else {
    // The less free space the image has, the more headroom it gets. Bounds
    // truncate toward zero, so f exactly at a bound falls in the band above.
    int64_t h = f < H / 2       ? H
                : f < 5 * H / 8 ? H / 2
                : f < 3 * H / 4 ? 3 * H / 8
                : f < 7 * H / 8 ? H / 4
                                : H / 8;
    total = fixed + h + (h <= reserve ? reserve : 0);
  }
  // Round up to a power of two that grows with the heap (about 3/4 of its
  // bit length), so that heap sizes fall on coarse boundaries.
  int s = (3 * highBit64((uint64_t)total) - 3) / 4;
  uint64_t unit = (uint64_t)1 << s;
  size.total = ((uint64_t)total + unit - 1) & ~(unit - 1);
  return size;
}
