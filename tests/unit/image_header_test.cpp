// Image header decoding, run settings and heap sizing.
#include "vm/image/image_header.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The loader's worked sizing example: 1 MB code zone, 4 MB eden, 30,000,000
// bytes of data, 50 stack pages (806,000 bytes of reserve), 16 MB headroom.
constexpr uvlInt Code = 1048576, Eden = 4194304, Data = 30000000, Reserve = 50 * 16120;
constexpr uvlInt H = 16777216;

TEST(ImageHeapSize, WorkedExample) {
  ImageHeapSize size = imageHeapSize(Code, Eden, Data, Reserve, 1000000, H, 0);
  EXPECT_EQ(52166656u, size.total);
  EXPECT_EQ(uint64_t{Code} + Eden + Data + Reserve, size.minimum);
}

TEST(ImageHeapSize, HeadroomBandsAndTheirEdges) {
  // Free old space at and just below each band bound: a bound itself falls in
  // the band above (less headroom). Totals are rounded to 2^18 here.
  struct Case {
    uint64_t total;
    uvlInt freeOldSpace;
  };
  const Case cases[] = {
      {52166656, 0},               // H
      {52166656, H / 2 - 1},       // H
      {43778048, H / 2},           // H/2
      {43778048, 5 * H / 8 - 1},   // H/2
      {41680896, 5 * H / 8},       // 3H/8
      {39583744, 3 * H / 4},       // H/4
      {39583744, 7 * H / 8 - 1},   // H/4
      {37486592, 7 * H / 8},       // H/8
      {37486592, H - 1},           // H/8
      {36175872, H},               // none: code + eden + data + reserve
      {36175872, 0xFFFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.total, imageHeapSize(Code, Eden, Data, Reserve, c.freeOldSpace, H, 0).total)
        << "free old space " << c.freeOldSpace;
}

TEST(ImageHeapSize, ReserveIsAddedOnlyWhenHeadroomDoesNotCoverIt) {
  // 800,000 bytes of headroom is below the 806,000-byte reserve: both count.
  EXPECT_EQ(36962304u, imageHeapSize(Code, Eden, Data, Reserve, 0, 800000, 0).total);
}

TEST(ImageHeapSize, HeadroomFallsBackToGrowHeadroomThenSixteenMegabytes) {
  uint64_t withDefault = imageHeapSize(Code, Eden, Data, Reserve, 1000000, 0, 0).total;
  EXPECT_EQ(52166656u, withDefault);
  EXPECT_EQ(withDefault, imageHeapSize(Code, Eden, Data, Reserve, 1000000, 0, H).total);
  EXPECT_EQ(36962304u, imageHeapSize(Code, Eden, Data, Reserve, 0, 0, 800000).total);
}

TEST(ImageHeapSize, HostileSizesDoNotWrap) {
  ImageHeapSize size = imageHeapSize(0x4000000, 0xFFFFFFFF, 0xFFFFFFFF, 65535u * 16120, 0,
                                     0xFFFFFFFF, 0);
  EXPECT_GT(size.total, uint64_t{0xFFFFFFFF});
  EXPECT_GE(size.total, size.minimum);
}

// A header as a writer on either byte order lays it out.
void put32(uint8_t* p, uvlInt v, bool bigEndian) {
  for (int i = 0; i < 4; i++) p[bigEndian ? 3 - i : i] = (uint8_t)(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v, bool bigEndian) {
  p[bigEndian ? 1 : 0] = (uint8_t)v;
  p[bigEndian ? 0 : 1] = (uint8_t)(v >> 8);
}

TEST(ImageHeader, DecodesBothByteOrders) {
  for (bool swapped : {false, true}) {
    uint8_t bytes[ImageHeaderBytes];
    memset(bytes, 0xEE, sizeof bytes);
    const uvlInt words[] = {6521, 64, 0x123458, 0x10000000, 0x10000040, 0xABCDE,
                            (640u << 16) | 480, 0x5B, 0x200000};
    for (int i = 0; i < 9; i++) put32(bytes + 4 * i, words[i], swapped);
    put16(bytes + 36, 0x0102, swapped);
    put16(bytes + 38, 0x0304, swapped);
    put32(bytes + 40, 0x01020304, swapped);
    put16(bytes + 44, 0x0506, swapped);
    put16(bytes + 46, 0x0708, swapped);
    put32(bytes + 48, 0x1000, swapped);
    put32(bytes + 52, 0x2000, swapped);
    ImageHeader h = decodeImageHeader(bytes, swapped);
    EXPECT_EQ(6521u, h.imageFormat);
    EXPECT_EQ(64u, h.headerSize);
    EXPECT_EQ(0x123458u, h.dataSize);
    EXPECT_EQ(0x10000000u, h.oldBaseAddress);
    EXPECT_EQ(0x10000040u, h.specialObjectsOop);
    EXPECT_EQ(0xABCDEu, h.lastHash);
    EXPECT_EQ((640u << 16) | 480, h.savedWindowSize);
    EXPECT_EQ(0x5Bu, h.headerFlags);
    EXPECT_EQ(0x200000u, h.extraVMMemory);
    EXPECT_EQ(0x0102, h.desiredNumStackPages);
    EXPECT_EQ(0x0304, h.desiredJexCodeSizeKB);
    EXPECT_EQ(0x01020304u, h.desiredEdenBytes);
    EXPECT_EQ(0x0506, h.maxExtSemTabSize);
    EXPECT_EQ(0x0708, h.the2ndUnknownShort);
    EXPECT_EQ(0x1000u, h.firstSegmentSize);
    EXPECT_EQ(0x2000u, h.freeOldSpace);
  }
}

TEST(ImageRunSettings, StartUpSettingsThenHeaderThenDefaults) {
  ImageHeader h;
  struct Case {
    vlInt pages;
    uvlInt code, eden;          // expected
    uint16_t headerPages, headerCodeKB;
    uvlInt headerEden;
    vlInt desiredPages;
    uvlInt desiredCode, desiredEden;
  };
  const Case cases[] = {
      {50, 0x100000, 0x400000, 0, 0, 0, 0, 0, 0},                 // all defaults
      {12, 2048 * 1024, 0x123000, 12, 2048, 0x123000, 0, 0, 0},   // the header's
      {3, 0x8000, 0x10000, 12, 2048, 0x123000, 3, 0x8000, 0x10000},  // start-up settings win
  };
  for (const Case& c : cases) {
    h.desiredNumStackPages = c.headerPages;
    h.desiredJexCodeSizeKB = c.headerCodeKB;
    h.desiredEdenBytes = c.headerEden;
    ImageRunSettings s = imageRunSettings(h, c.desiredPages, c.desiredCode, c.desiredEden, 0x100000);
    EXPECT_EQ(c.pages, s.numStackPages);
    EXPECT_EQ(c.code, s.jexCodeSize);
    EXPECT_EQ(c.eden, s.edenBytes);
  }
}

}  // namespace
