// Reads an image file (one this tool wrote, or a snapshot the VM wrote) into
// its saved address space, without any of the VM's code: header, segments,
// byte order, and the walk of every object. It is the independent view that
// the check and the dump work on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imgbuild {

// A word as the reader, the check and the dump show it: "0x" and 8 digits.
std::string hex(uint32_t v);

// The file cannot be read as an image at all (no header, truncated, a segment
// whose objects do not tile it). Finer faults are the check's business.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImageHeader {
  uint32_t offset = 0;  // of the header in the file: 0, or 512 after a prefix
  bool swapped = false;
  uint32_t version = 0, headerSize = 0, dataSize = 0, oldBaseAddress = 0, specialObjectsOop = 0;
  uint32_t lastHash = 0, savedWindowSize = 0, flags = 0, extraVMMemory = 0;
  uint16_t desiredStackPages = 0, desiredCodeSizeKB = 0;
  uint32_t desiredEdenBytes = 0;
  uint16_t maxExtSemTabSize = 0, unknownShort = 0;
  uint32_t firstSegmentSize = 0, freeOldSpace = 0, unused56 = 0, unused60 = 0;
};

struct ImageSegment {
  uint32_t start = 0;       // saved address
  uint32_t size = 0;        // bytes, end words included
  uint32_t fileOffset = 0;
  uint32_t endWords[4] = {};  // the last 16 bytes as stored (gap or bridge, next size, 0)
  std::vector<uint8_t> bytes; // contents in this machine's order
};

class Image {
 public:
  static Image read(const std::vector<uint8_t>& file);  // throws ImageError
  static Image readFile(const std::string& path);        // throws ImageError

  const ImageHeader& header() const { return header_; }
  const std::vector<ImageSegment>& segments() const { return segments_; }
  // Every object and free chunk in walk order (bridges excluded), as header addresses.
  const std::vector<uint32_t>& entries() const { return entries_; }
  bool isEntry(uint32_t address) const;
  size_t ordinalOf(uint32_t address) const;  // index in entries(); throws when not an entry

  bool contains(uint32_t address, uint32_t bytes) const;
  uint32_t word(uint32_t address) const;  // throws ImageError outside every segment
  uint8_t byteAt(uint32_t address) const;

  // Header fields and body of the entry at an address.
  uint32_t word0(uint32_t obj) const { return word(obj); }
  uint32_t word1(uint32_t obj) const { return word(obj + 4); }
  uint32_t classIndexOf(uint32_t obj) const;
  uint32_t formatOf(uint32_t obj) const;
  uint32_t hashOf(uint32_t obj) const;
  uint32_t numSlotsOf(uint32_t obj) const;
  uint32_t bytesInEntry(uint32_t obj) const;  // overflow word included
  uint32_t fetchPointer(uint32_t obj, uint32_t index) const { return word(obj + 8 + 4 * index); }
  // Element count by format: slots for pointers, bytes for byte formats, ...
  uint32_t lengthOf(uint32_t obj) const;
  // Number of leading slots that hold pointers (a method's header and literals).
  uint32_t numPointerSlotsOf(uint32_t obj) const;
  // The raw body after the pointer slots, cut to the format's byte length.
  std::vector<uint8_t> rawBytesOf(uint32_t obj) const;
  std::string stringOf(uint32_t obj) const;  // a byte object's bytes as text

  // Well-known objects by position and through the special objects array.
  uint32_t nilObj() const { return entries_.at(0); }
  uint32_t falseObj() const { return entries_.at(1); }
  uint32_t trueObj() const { return entries_.at(2); }
  uint32_t freeListsObj() const { return entries_.at(3); }
  uint32_t hiddenRootsObj() const { return entries_.at(4); }
  uint32_t specialObjects() const { return header_.specialObjectsOop; }
  uint32_t specialObject(uint32_t index) const { return fetchPointer(specialObjects(), index); }

  // Class table and classes (0 where there is none).
  uint32_t classAtIndex(uint32_t index) const;
  uint32_t classOf(uint32_t oop) const;
  bool isMetaclass(uint32_t cls) const;
  // "Foo", "Foo class", or "" when the object has no readable name.
  std::string classNameOf(uint32_t cls) const { return classNameOf(cls, 0); }
  // Text for any oop: 42, $a, nil, #foo, 'text', a Foo, Foo, 3.5, ...
  std::string describe(uint32_t oop) const;

 private:
  std::string classNameOf(uint32_t cls, int depth) const;
  void walk();
  void convertByteOrder();
  void findClassShape();

  ImageHeader header_;
  std::vector<ImageSegment> segments_;
  std::vector<uint32_t> entries_;  // sorted: segments are in address order
  uint32_t metaclassNumSlots_ = 6, thisClassIndex_ = 5, classNameIndex_ = 6;
};

}  // namespace imgbuild
