// The image file's 64-byte header and the arithmetic the loader derives from
// it (run settings and heap size). Pure functions: no file, no globals, so the
// rules can be checked on their own.
//
// File layout: the header at the image offset (0, or 512 behind a prefix),
// then the segments back to back from header start + header size. Words are
// 32-bit in the writer's byte order; a byte-swapped file announces itself by
// its format word reading 0x79190000.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

constexpr uvlInt ImageFormatVersion = 6521;             // 0x1979
constexpr uvlInt SwappedImageFormatVersion = 0x79190000;
constexpr vlInt ImageHeaderBytes = 64;
constexpr vlInt ImagePrefixBytes = 512;                 // the retry offset

// Header flag bits (offset 28); the others are kept and written back as read.
constexpr uvlInt HeaderFlagFullScreen = 1u << 0;
constexpr uvlInt HeaderFlagFloatsInPlatformOrder = 1u << 1;
constexpr uvlInt HeaderFlagFlagInterpretedMethods = 1u << 3;
constexpr uvlInt HeaderFlagPreemptionDoesNotYield = 1u << 4;
constexpr uvlInt HeaderFlagNewFinalization = 1u << 6;
// A test switch of this VM: compile every method on its first send. Kept in
// imageHeaderFlags and written back as read; the flags parameter (48) shows
// it as its bit 3, which setting the parameter ignores.
constexpr uvlInt HeaderFlagCompileOnFirstSend = 1u << 5;
// The other test switch: compile nothing, so that the interpreter, the JIT's
// reference, runs every method. Kept and written back like the one above; it
// wins over it.
constexpr uvlInt HeaderFlagInterpreted = 1u << 2;

// The header as read, every field already in host order.
struct ImageHeader {
  uvlInt imageFormat = 0;          // 0
  uvlInt headerSize = 0;           // 4
  uvlInt dataSize = 0;             // 8: the segments total exactly this
  uvlInt oldBaseAddress = 0;       // 12: first old-space object when saved
  uvlInt specialObjectsOop = 0;    // 16: saved address of the array
  uvlInt lastHash = 0;             // 20
  uvlInt savedWindowSize = 0;      // 24: width << 16 | height
  uvlInt headerFlags = 0;          // 28
  uvlInt extraVMMemory = 0;        // 32
  uint16_t desiredNumStackPages = 0;   // 36
  uint16_t desiredJexCodeSizeKB = 0;   // 38
  uvlInt desiredEdenBytes = 0;     // 40
  uint16_t maxExtSemTabSize = 0;   // 44: 0 = not set
  uint16_t the2ndUnknownShort = 0; // 46
  uvlInt firstSegmentSize = 0;     // 48
  uvlInt freeOldSpace = 0;         // 52
};

// Decodes the 64 header bytes (format word included) of a native (little-
// endian) or byte-swapped file: 32-bit fields are reversed as words, the
// 16-bit ones as half-words.
ImageHeader decodeImageHeader(const uint8_t (&bytes)[ImageHeaderBytes], bool swapped);

// The sizes a run takes from the header (start-up settings win when set).
struct ImageRunSettings {
  vlInt numStackPages = 0;
  uvlInt jexCodeSize = 0;   // bytes
  uvlInt edenBytes = 0;
};

constexpr vlInt DefaultNumStackPages = 50;
constexpr uvlInt DefaultEdenBytes = 0x400000;   // 4 MB

ImageRunSettings imageRunSettings(const ImageHeader& header, vlInt desiredNumStackPages,
                                  uvlInt desiredJexCodeSize, uvlInt desiredEdenBytes,
                                  uvlInt defaultCodeSize);

// Heap sizing. Everything is computed in 64 bits so that hostile header
// values cannot wrap; the caller refuses a total the address space cannot hold.
struct ImageHeapSize {
  uint64_t minimum = 0;   // code zone + eden + data + interpreter reserve
  uint64_t total = 0;     // with headroom, rounded to the band's alignment
};

constexpr uvlInt DefaultHeadroom = 0x1000000;   // 16 MB

// headroom: the configured extra memory, else the growth headroom, else
// DefaultHeadroom (the first non-zero of the three).
ImageHeapSize imageHeapSize(uvlInt jexCodeSize, uvlInt edenBytes, uvlInt dataSize,
                            uvlInt reserveBytes, uvlInt freeOldSpace, uvlInt extraVMMemory,
                            uvlInt growHeadroom);

// Number of significant bits (0 for 0).
constexpr int highBit64(uint64_t value) {
  int bits = 0;
  while (value) {
    bits++;
    value >>= 1;
  }
  return bits;
}
