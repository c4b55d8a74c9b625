// The writer's variants: every one reads back and passes the check, holds the
// same heap as the plain image, and differs from it exactly where it should.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "imgbuild/image_check.h"
#include "imgbuild/image_dump.h"
#include "imgbuild/image_reader.h"
#include "imgbuild/image_writer.h"
#include "imgbuild/object_format.h"
#include "test_kernel.h"

namespace imgbuild {
namespace {

using testing::testProgram;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

std::string canonical(const Image& img) {
  std::ostringstream out;
  dumpCanonical(img, out);
  return out.str();
}

struct VariantCase {
  const char* name;
  ImageVariant variant;
};

ImageVariant variant(uint32_t base, bool two, uint32_t gap, bool swapped, bool prefix, bool chunks) {
  ImageVariant v;
  v.baseAddress = base;
  v.twoSegments = two;
  v.segmentGap = gap;
  v.byteSwapped = swapped;
  v.prefix = prefix;
  v.freeChunks = chunks;
  return v;
}

const VariantCase kVariants[] = {
    {"plain", variant(0x10000000, false, 0, false, false, false)},
    {"other base", variant(0x52340000, false, 0, false, false, false)},
    {"two segments with a gap", variant(0x10000000, true, 0x100000, false, false, false)},
    {"adjacent segments", variant(0x10000000, true, 0, false, false, false)},
    {"byte-swapped", variant(0x10000000, false, 0, true, false, false)},
    {"512-byte prefix", variant(0x10000000, false, 0, false, true, false)},
    {"free chunks", variant(0x10000000, false, 0, false, false, true)},
    {"everything but swapping", variant(0x20000008, true, 4096, false, true, true)},
    {"swapped with prefix and chunks", variant(0x30000000, false, 0, true, true, true)},
};

TEST(ImageWriter, EveryVariantReadsBackSoundAndHoldsTheSameHeap) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    auto t = testProgram(set);
    LaidOutImage laid = layOutImage(t.program);
    Image plain = Image::read(writeImage(laid, kVariants[0].variant));
    std::string expected = canonical(plain);
    for (const auto& c : kVariants) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> file = writeImage(laid, c.variant);
      Image img = Image::read(file);
      std::vector<std::string> faults = checkImage(img);
      EXPECT_TRUE(faults.empty()) << faults.front();
      EXPECT_EQ(expected, canonical(img));

      const auto& h = img.header(), &p = plain.header();
      EXPECT_EQ(c.variant.prefix ? 512u : 0u, h.offset);
      EXPECT_EQ(c.variant.byteSwapped, h.swapped);
      EXPECT_EQ(c.variant.baseAddress, h.oldBaseAddress);
      EXPECT_EQ(c.variant.twoSegments ? 2u : 1u, img.segments().size());
      EXPECT_EQ(c.variant.byteSwapped ? 0u : fmt::kFlagFloatsInPlatformOrder, h.flags);
      // Fields no variant touches.
      EXPECT_EQ(p.lastHash, h.lastHash);
      EXPECT_EQ(p.savedWindowSize, h.savedWindowSize);
      EXPECT_EQ(p.desiredEdenBytes, h.desiredEdenBytes);
      EXPECT_EQ(p.desiredStackPages, h.desiredStackPages);
      // Without chunks or a split, objects keep their offsets from the base.
      if (!c.variant.freeChunks && !c.variant.twoSegments) {
        EXPECT_EQ(p.specialObjectsOop - p.oldBaseAddress, h.specialObjectsOop - h.oldBaseAddress);
      }
      uint32_t data = 0;
      for (const auto& seg : img.segments()) data += seg.size;
      EXPECT_EQ(h.dataSize, data);
      EXPECT_EQ(file.size(), h.offset + 64 + data);
      if (c.variant.twoSegments) {
        const auto& s0 = img.segments()[0];
        EXPECT_EQ(s0.start + s0.size + c.variant.segmentGap, img.segments()[1].start);
        EXPECT_EQ(c.variant.segmentGap ? c.variant.segmentGap / 4 : fmt::kBridgeWord0, s0.endWords[0]);
        EXPECT_EQ(img.segments()[1].size, s0.endWords[2]);
      }
      if (!c.variant.freeChunks && !c.variant.twoSegments) {
        EXPECT_EQ(plain.header().dataSize, h.dataSize);
      }
      EXPECT_EQ(c.variant.freeChunks ? 16 + 256 + 24 + 512 + 16 + 264 + 48 + 256 + 248 + 1032 + 4096u : 0u,
                h.freeOldSpace);
    }
  }
}

// The bytes of the file itself, read without the reader: the header fields at
// their offsets, the first object (nil) right after the header, and the final
// bridge words at the end.
TEST(ImageWriter, FileBytesFollowTheFormat) {
  auto t = testProgram();
  LaidOutImage laid = layOutImage(t.program);
  std::vector<uint8_t> f = writeImage(laid, {});
  EXPECT_EQ(6521u, le32(f, 0));
  EXPECT_EQ(64u, le32(f, 4));
  EXPECT_EQ(f.size() - 64, le32(f, 8));
  EXPECT_EQ(0x10000000u, le32(f, 12));
  EXPECT_EQ(le32(f, 8), le32(f, 48));  // one segment
  // nil: class index of UndefinedObject, format 0, no slots, then its 8-byte body.
  EXPECT_EQ(0u, le32(f, 64) >> 24);
  EXPECT_EQ(0u, le32(f, 68) >> 24);
  uint32_t freeLists = 64 + 48;
  EXPECT_EQ(fmt::headerWord0(18, 10), le32(f, freeLists));
  EXPECT_EQ(32u, le32(f, freeLists + 4) >> 24);
  uint32_t roots = freeLists + 8 + 128;
  EXPECT_EQ(4104u, le32(f, roots));          // overflow word: the slot count...
  EXPECT_EQ(0xFF000000u, le32(f, roots + 4));  // ...and its marker
  EXPECT_EQ(fmt::headerWord0(16, 2), le32(f, roots + 8));
  size_t end = f.size();
  EXPECT_EQ(0x4A000003u, le32(f, end - 16));
  EXPECT_EQ(0x00800000u, le32(f, end - 12));
  EXPECT_EQ(0u, le32(f, end - 8));
  EXPECT_EQ(0u, le32(f, end - 4));

  std::vector<uint8_t> s = writeImage(laid, [] { ImageVariant v; v.byteSwapped = true; return v; }());
  const uint8_t swappedVersion[] = {0, 0, 0x19, 0x79};
  EXPECT_EQ(0, std::memcmp(s.data(), swappedVersion, 4));
  ASSERT_EQ(f.size(), s.size());
  // Byte order changes words, not the bytes of byte objects: the text of a
  // symbol stands in the same place in both files.
  const char* text = "doesNotUnderstand:";
  auto at = std::search(f.begin(), f.end(), text, text + std::strlen(text));
  ASSERT_NE(f.end(), at);
  EXPECT_TRUE(std::equal(text, text + std::strlen(text), s.begin() + (at - f.begin())));

  std::vector<uint8_t> p = writeImage(laid, [] { ImageVariant v; v.prefix = true; return v; }());
  EXPECT_TRUE(std::all_of(p.begin(), p.begin() + 512, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(f.begin(), f.end(), p.begin() + 512));
}

TEST(ImageWriter, FreeChunksFormListsAndATree) {
  auto t = testProgram();
  ImageVariant v;
  v.freeChunks = true;
  Image img = Image::read(writeImage(layOutImage(t.program), v));
  uint32_t lists = img.freeListsObj();
  auto head = [&](int i) { return img.word(lists + 8 + 4 * i); };
  auto size = [&](uint32_t c) { return img.bytesInEntry(c); };
  // Two 16-byte chunks on list 2, one each on lists 3, 6 and 31.
  ASSERT_NE(0u, head(2));
  EXPECT_NE(0u, img.fetchPointer(head(2), 0));
  EXPECT_EQ(0u, img.fetchPointer(img.fetchPointer(head(2), 0), 0));
  for (int i : {3, 6, 31}) {
    ASSERT_NE(0u, head(i));
    EXPECT_EQ(8u * i, size(head(i)));
  }
  // The tree: 256 at the root with a second 256 on its list, 512 larger, 264
  // smaller than 512, then 1032 (overflow form) and 4096 to the right.
  uint32_t root = head(0);
  ASSERT_NE(0u, root);
  EXPECT_EQ(256u, size(root));
  EXPECT_EQ(256u, size(img.fetchPointer(root, 0)));
  uint32_t n512 = img.fetchPointer(root, 4);
  EXPECT_EQ(512u, size(n512));
  EXPECT_EQ(root, img.fetchPointer(n512, 2));
  EXPECT_EQ(264u, size(img.fetchPointer(n512, 3)));
  uint32_t n1032 = img.fetchPointer(n512, 4);
  EXPECT_EQ(1032u, size(n1032));
  EXPECT_EQ(255u, fmt::slotByteOf(img.word1(n1032)));
  EXPECT_EQ(254u, img.numSlotsOf(n1032));
  EXPECT_EQ(4096u, size(img.fetchPointer(n1032, 4)));
}

TEST(ImageWriter, RefusesVariantsItCannotWrite) {
  auto t = testProgram();
  LaidOutImage laid = layOutImage(t.program);
  ImageVariant unaligned;
  unaligned.baseAddress = 0x10000004;
  EXPECT_THROW(writeImage(laid, unaligned), VariantError);
  ImageVariant swappedTwo;
  swappedTwo.byteSwapped = swappedTwo.twoSegments = true;
  EXPECT_THROW(writeImage(laid, swappedTwo), VariantError);
  ImageVariant gap;
  gap.twoSegments = true;
  gap.segmentGap = 12;
  EXPECT_THROW(writeImage(laid, gap), VariantError);
  ImageVariant high;
  high.baseAddress = 0xFFFFF000;
  EXPECT_THROW(writeImage(laid, high), VariantError);
}

}  // namespace
}  // namespace imgbuild
