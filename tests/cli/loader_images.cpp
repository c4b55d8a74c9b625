// Writes the image variants that the loader's tests load, from the image
// builder's small test kernel: same base and one segment, another base, two
// segments with a gap, adjacent segments, byte-swapped, a 512-byte prefix, and
// free chunks on the lists and in the tree (also moved and split).
//
// usage: loader_images DIR   (writes DIR/<variant>.image and lists the names)
#include <cstdio>
#include <exception>
#include <string>

#include "imgbuild/image_writer.h"
#include "test_kernel.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: loader_images DIR\n");
    return 2;
  }
  struct Case {
    const char* name;
    imgbuild::ImageVariant variant;
  };
  auto variant = [](uint32_t base, bool two, uint32_t gap, bool swapped, bool prefix, bool free) {
    imgbuild::ImageVariant v;
    v.baseAddress = base;
    v.twoSegments = two;
    v.segmentGap = gap;
    v.byteSwapped = swapped;
    v.prefix = prefix;
    v.freeChunks = free;
    return v;
  };
  const uint32_t base = imgbuild::ImageVariant{}.baseAddress;
  const Case cases[] = {
      {"plain", variant(base, false, 0, false, false, false)},
      {"moved", variant(0x30000000, false, 0, false, false, false)},
      {"gap", variant(base, true, 0x100000, false, false, false)},
      {"adjacent", variant(base, true, 0, false, false, false)},
      {"swapped", variant(base, false, 0, true, false, false)},
      {"prefix", variant(base, false, 0, false, true, false)},
      {"free", variant(base, false, 0, false, false, true)},
      {"free-moved-gap", variant(0x28000000, true, 0x10000, false, false, true)},
  };
  try {
    imgbuild::testing::TestProgram program = imgbuild::testing::testProgram();
    imgbuild::LaidOutImage laid = imgbuild::layOutImage(program.program);
    for (const Case& c : cases) {
      imgbuild::writeImageFile(std::string(argv[1]) + "/" + c.name + ".image", imgbuild::writeImage(laid, c.variant));
      printf("%s\n", c.name);
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "loader_images: %s\n", e.what());
    return 1;
  }
  return 0;
}
