// Places the objects of a laid-out image at addresses and writes the image
// file: the 64-byte header and the old-space segment(s), with the variants the
// loader's tests need (another base address, two segments with or without a
// gap, foreign byte order, a 512-byte prefix, free chunks on the free lists and
// in the free tree).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "imgbuild/image_layout.h"

namespace imgbuild {

struct ImageVariant {
  uint32_t baseAddress = 0x10000000;  // saved address of the first object (nil)
  bool twoSegments = false;           // split old space in two segments...
  uint32_t segmentGap = 0;            // ...this many bytes apart (0: adjacent; a multiple of 8)
  bool byteSwapped = false;           // words stored most significant byte first
  bool prefix = false;                // 512 bytes in front of the header
  bool freeChunks = false;            // free chunks between objects, on the lists and in the tree
  uint16_t stackPages = 0;            // the header's desired stack-page count (0: the VM's default)
  uint16_t codeZoneKB = 0;            // the header's desired code-zone size in KB (0: the VM's default)
  bool noPreemptionYield = false;     // header flag: a preempted process resumes before its peers
  bool flagInterpretedMethods = false;  // header flag: the VM marks methods it will not compile
  bool compileOnFirstSend = false;      // header flag: the VM compiles every method on its first send
  bool interpreted = false;             // header flag: the VM compiles nothing
};

// A variant that cannot be written (unaligned base or gap, a swapped image with
// two segments, addresses past 4 GB).
class VariantError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::vector<uint8_t> writeImage(const LaidOutImage& image, const ImageVariant& variant);

// Writes the file; throws std::runtime_error naming the path on failure.
void writeImageFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace imgbuild
