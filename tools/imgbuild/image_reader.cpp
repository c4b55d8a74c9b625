// Image reader: header detection (byte order, prefix), segments, byte-order
// conversion and the object walk, written independently of the VM.
#include "imgbuild/image_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "imgbuild/object_format.h"

namespace imgbuild {

using namespace fmt;

namespace {

// Builds the word from single bytes, so neither the alignment of p nor the host's byte order
// matters. With swapped set, p[0] is the most significant byte: 00 00 19 79 gives 0x1979, which is
// 6521.
uint32_t load32(const uint8_t* p, bool swapped) {
  return swapped ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                 : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t load16(const uint8_t* p, bool swapped) {
  return static_cast<uint16_t>(swapped ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
}
// Stores the least significant byte first, the order in which word() loads, so a stored word reads
// back unchanged.
void store32(uint8_t* p, uint32_t w) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (8 * i));
}

}  // namespace

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// Only ImageError is caught, to put the path in front of the message; the checks in read() know
// nothing of file names.
Image Image::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError(path + ": cannot open");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ImageError(path + ": cannot read");
  try {
    return read(bytes);
  } catch (const ImageError& e) {
    throw ImageError(path + ": " + e.what());
  }
}

// Each check throws, so a caller gets a fully converted and walked image or none. The order
// matters: the header gives the first segment, the segments must be loaded before conversion, and
// the class lookups need the finished entry list.
Image Image::read(const std::vector<uint8_t>& file) {
  Image img;
  ImageHeader& h = img.header_;
  // The size test comes first and asks for a whole header, so the field loads below stay inside
  // the buffer. swapped is set only on a match.
  auto versionAt = [&](size_t at, bool& swapped) {
    if (file.size() < at + kImageHeaderSize) return false;
    uint32_t v = load32(&file[at], false);
    if (v == kImageFormatVersion) { swapped = false; return true; }
    if (v == kImageFormatSwapped) { swapped = true; return true; }
    return false;
  };
  if (versionAt(0, h.swapped)) h.offset = 0;
  else if (versionAt(kImagePrefixSize, h.swapped)) h.offset = kImagePrefixSize;
  else if (file.size() < 4) throw ImageError("not an image file (too short)");
  else throw ImageError("not an image file of format 6521 (first word " + hex(load32(file.data(), false)) + ")");

  const uint8_t* p = &file[h.offset];
  bool sw = h.swapped;
  h.version = load32(p, sw);
  h.headerSize = load32(p + 4, sw);
  h.dataSize = load32(p + 8, sw);
  h.oldBaseAddress = load32(p + 12, sw);
  h.specialObjectsOop = load32(p + 16, sw);
  h.lastHash = load32(p + 20, sw);
  h.savedWindowSize = load32(p + 24, sw);
  h.flags = load32(p + 28, sw);
  h.extraVMMemory = load32(p + 32, sw);
  // The 16-bit fields are loaded one by one, since a byte swap acts within each of them and not
  // across the pair.
  h.desiredStackPages = load16(p + 36, sw);
  h.desiredCodeSizeKB = load16(p + 38, sw);
  h.desiredEdenBytes = load32(p + 40, sw);
  h.maxExtSemTabSize = load16(p + 44, sw);
  h.unknownShort = load16(p + 46, sw);
  h.firstSegmentSize = load32(p + 48, sw);
  h.freeOldSpace = load32(p + 52, sw);
  h.unused56 = load32(p + 56, sw);
  h.unused60 = load32(p + 60, sw);
  // A larger header is accepted: the segments start at offset + headerSize, so extra header bytes
  // are skipped. A smaller one would place the first segment on top of the fields just read.
  if (h.headerSize < kImageHeaderSize) throw ImageError("header size " + std::to_string(h.headerSize) + " below 64");

  // Segments follow one another in the file; each one's end words give the
  // gap to the next in memory and the next one's size.
  uint64_t offset = uint64_t(h.offset) + h.headerSize;
  // File offset and saved address are kept in 64 bits so that adding a 32-bit size cannot wrap
  // round before the range checks see it.
  uint64_t saved = h.oldBaseAddress;
  uint32_t size = h.firstSegmentSize;
  uint64_t total = 0;
  while (size != 0) {
    // A segment must at least hold its own end words, or the load at size - 16 would fall before
    // its start.
    if (size < kBridgeBytes || size % 8 != 0)
      throw ImageError("segment " + std::to_string(img.segments_.size()) + " has a bad size " + std::to_string(size));
    if (offset + size > file.size())
      throw ImageError("truncated: segment " + std::to_string(img.segments_.size()) + " needs " +
                       std::to_string(size) + " bytes at file offset " + std::to_string(offset) + ", the file has " +
                       std::to_string(file.size() - std::min<uint64_t>(offset, file.size())));
    if (saved + size > 0x100000000ull) throw ImageError("segment beyond the 32-bit address space");
    ImageSegment seg;
    seg.start = static_cast<uint32_t>(saved);
    seg.size = size;
    seg.fileOffset = static_cast<uint32_t>(offset);
    seg.bytes.assign(file.begin() + offset, file.begin() + offset + size);
    // The bytes are still in file order here, hence sw. The decoded values are kept apart from
    // seg.bytes, which convertByteOrder() changes later.
    for (int i = 0; i < 4; ++i) seg.endWords[i] = load32(&seg.bytes[size - 16 + 4 * i], sw);
    total += size;
    offset += size;
    saved += size;
    // A non-zero top byte marks the first end word as a gap counted in 4-byte words: the writer
    // stores a gap of 4096 bytes as 1024, and 1024 * 4 restores it. Otherwise the next segment
    // starts right where this one ends. The gap exists in memory only, so offset does not move.
    if ((seg.endWords[1] >> 24) != 0) saved += uint64_t(seg.endWords[0]) * 4;
    size = seg.endWords[2];
    img.segments_.push_back(std::move(seg));
    if (img.segments_.size() > 4096) throw ImageError("too many segments");
  }
  if (img.segments_.empty()) throw ImageError("the image has no segment");
  // Both totals count the end words but not the gaps between segments.
  if (total != h.dataSize)
    throw ImageError("the segments hold " + std::to_string(total) + " bytes but the header says " +
                     std::to_string(h.dataSize));
  // Conversion must come first, because walk() reads headers through word(), which expects
  // converted bytes. The five-object check then makes nilObj() to hiddenRootsObj() usable, and
  // findClassShape() needs the last of these to reach the class table.
  img.convertByteOrder();
  img.walk();
  if (img.entries_.size() < 5) throw ImageError("fewer than five objects in old space");
  img.findClassShape();
  return img;
}

// Whole words go to this machine's order; bytes of byte objects (and the
// bytecodes of methods) stand in memory order already, so they are swapped
// back. Floats stored with their more significant word first are turned round.
void Image::convertByteOrder() {
  // Every word is reversed blindly at first, since object formats can be read only once the
  // headers are in order.
  if (header_.swapped)
    for (auto& seg : segments_)
      for (size_t i = 0; i + 4 <= seg.bytes.size(); i += 4) std::reverse(&seg.bytes[i], &seg.bytes[i + 4]);
  bool floatsSwapped = (header_.flags & kFlagFloatsInPlatformOrder) == 0;
  if (!header_.swapped && !floatsSwapped) return;
  walk();
  for (uint32_t obj : entries_) {
    uint32_t f = formatOf(obj), n = numSlotsOf(obj);
    if (header_.swapped && f >= kBytes) {
      // A method's header and literals are real words and stay converted; only what follows them
      // is turned back. With 3 literals, first is 4, so slots 0 to 3 are left alone.
      uint32_t first = f >= kCompiledMethod ? numPointerSlotsOf(obj) : 0;
      for (uint32_t i = first; i < n; ++i) {
        uint32_t a = obj + 8 + 4 * i;
        for (auto& seg : segments_)
          if (a >= seg.start && a + 4 <= seg.start + seg.size)
            std::reverse(&seg.bytes[a - seg.start], &seg.bytes[a - seg.start + 4]);
      }
    }
    // The two words change places, so that describe() finds the less significant one at obj + 8.
    if (floatsSwapped && classIndexOf(obj) == kFloatClassIndex && f == kThirtyTwoBit && n == 2) {
      uint32_t lo = word(obj + 8), hi = word(obj + 12);
      for (auto& seg : segments_)
        if (obj >= seg.start && obj + 16 <= seg.start + seg.size) {
          store32(&seg.bytes[obj + 8 - seg.start], hi);
          store32(&seg.bytes[obj + 12 - seg.start], lo);
        }
    }
  }
}

// Starts from an empty list, so it can run a second time after convertByteOrder() has used it.
// Addresses are added in ascending order, which the binary searches in isEntry() and ordinalOf()
// depend on; the overlap check keeps this true across segments.
void Image::walk() {
  entries_.clear();
  uint32_t previousEnd = 0;
  for (size_t s = 0; s < segments_.size(); ++s) {
    const auto& seg = segments_[s];
    if (s > 0 && seg.start < previousEnd) throw ImageError("segment " + std::to_string(s) + " overlaps the one before");
    previousEnd = seg.start + seg.size;
    uint64_t a = seg.start;
    uint64_t end = uint64_t(seg.start) + seg.size - kBridgeBytes;
    while (a < end) {
      uint32_t obj = static_cast<uint32_t>(a);
      if (a + 8 > end) throw ImageError("object at " + hex(obj) + " runs into the segment's end words");
      // An entry is known by the address of its real header, 8 bytes further on in the overflow
      // form. numSlotsOf() relies on this when it takes the full count from obj - 8.
      if (slotByteOf(word(obj + 4)) == kOverflowSlots) obj += 8;  // an overflow word: the header follows
      if (obj + 8 > end) throw ImageError("object at " + hex(obj) + " runs into the segment's end words");
      // The product is taken in 64 bits, so a huge slot count shows up as an overrun and does not
      // wrap to a small address.
      uint64_t next = uint64_t(obj) + 8 + 4ull * bodySlots(numSlotsOf(obj));
      if (next > end)
        throw ImageError("object at " + hex(obj) + " of " + std::to_string(numSlotsOf(obj)) +
                         " slots runs past the end of its segment");
      entries_.push_back(obj);
      a = next;
    }
  }
}

void Image::findClassShape() {
  // As the VM's printers do: the Array class's class is a metaclass; its slot
  // count, the slot naming its sole instance and the class's name slot.
  uint32_t array = classAtIndex(kArrayClassIndex);
  // Without an Array class the default slot numbers from the class declaration stay in force.
  if (!array) return;
  uint32_t meta = classOf(array);
  if (!meta || !isEntry(meta)) return;
  metaclassNumSlots_ = numSlotsOf(meta);
  // Both bounds are needed: the slot must exist and must hold a pointer. There is no break, so the
  // last matching slot wins.
  for (uint32_t k = 2; k < numSlotsOf(meta) && k < numPointerSlotsOf(meta); ++k)
    if (fetchPointer(meta, k) == array) thisClassIndex_ = k;
  for (uint32_t k = 2; k < numSlotsOf(array) && k < numPointerSlotsOf(array); ++k) {
    uint32_t v = fetchPointer(array, k);
    if (!isImmediate(v) && isEntry(v) && formatOf(v) >= kBytes && formatOf(v) < kCompiledMethod &&
        stringOf(v) == "Array")
      classNameIndex_ = k;
  }
}

// True only for the exact header address; an address inside an object's body, or of its overflow
// word, is not an entry.
bool Image::isEntry(uint32_t address) const {
  return std::binary_search(entries_.begin(), entries_.end(), address);
}

size_t Image::ordinalOf(uint32_t address) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), address);
  if (it == entries_.end() || *it != address) throw ImageError(hex(address) + " is not an object");
  return static_cast<size_t>(it - entries_.begin());
}

// The range must lie within a single segment, its end words included; two adjoining segments do
// not count as one.
bool Image::contains(uint32_t address, uint32_t bytes) const {
  for (const auto& seg : segments_)
    if (address >= seg.start && uint64_t(address) + bytes <= uint64_t(seg.start) + seg.size) return true;
  return false;
}

// The swap flag is false even for a foreign-order file, because convertByteOrder() has already put
// the segment bytes in order.
uint32_t Image::word(uint32_t address) const {
  for (const auto& seg : segments_)
    if (address >= seg.start && uint64_t(address) + 4 <= uint64_t(seg.start) + seg.size)
      return load32(&seg.bytes[address - seg.start], false);
  throw ImageError("address " + hex(address) + " lies outside every segment");
}

uint8_t Image::byteAt(uint32_t address) const {
  for (const auto& seg : segments_)
    if (address >= seg.start && uint64_t(address) < uint64_t(seg.start) + seg.size) return seg.bytes[address - seg.start];
  throw ImageError("address " + hex(address) + " lies outside every segment");
}

// Class index and format sit in the first header word, hash and slot count in the second.
uint32_t Image::classIndexOf(uint32_t obj) const { return fmt::classIndexOf(word(obj)); }
uint32_t Image::formatOf(uint32_t obj) const { return fmt::formatOf(word(obj)); }
uint32_t Image::hashOf(uint32_t obj) const { return fmt::hashOf(word(obj + 4)); }

uint32_t Image::numSlotsOf(uint32_t obj) const {
  uint32_t n = slotByteOf(word(obj + 4));
  return n == kOverflowSlots ? word(obj - 8) : n;
}

// Equals the step walk() takes over this entry, from the overflow word, if there is one, to the
// next entry.
uint32_t Image::bytesInEntry(uint32_t obj) const {
  uint32_t n = numSlotsOf(obj);
  bool overflow = slotByteOf(word(obj + 4)) == kOverflowSlots;
  return 8 + 4 * bodySlots(n) + (overflow ? 8 : 0);
}

// The low bits of the format say how many elements of the last slots are unused. A 5-byte string
// takes 2 slots and has 3 unused bytes: 4 * 2 - 3 = 5. For a method the result also counts the
// bytes of its header and literals, which rawBytesOf() leaves out.
uint32_t Image::lengthOf(uint32_t obj) const {
  uint32_t f = formatOf(obj), n = numSlotsOf(obj);
  if (f <= kEphemeron) return n;
  if (f == kSixtyFourBit) return n / 2;
  // A damaged header may claim more unused elements than there are: none then.
  auto less = [](uint32_t all, uint32_t unused) { return unused > all ? 0 : all - unused; };
  if (f == kThirtyTwoBit || f == kThirtyTwoBit + 1) return less(n, f & 1);
  if (f >= kSixteenBit && f < kBytes) return less(2 * n, f & 3);
  if (f >= kBytes) return less(4 * n, f & 7);
  return 0;
}

uint32_t Image::numPointerSlotsOf(uint32_t obj) const {
  uint32_t f = formatOf(obj), n = numSlotsOf(obj);
  if (f <= kEphemeron) return n;
  if (f == kForwarded) return 1;
  if (f >= kCompiledMethod) {
    if (n == 0) return 0;
    uint32_t header = fetchPointer(obj, 0);
    // The literal count can be read only from a SmallInteger header; with anything else there,
    // slot 0 alone counts as a pointer.
    if (!isSmallInteger(header)) return 1;
    // The 1 is the header slot itself. The cap at n keeps a literal count that is too large from
    // reaching past the body.
    return std::min(n, 1 + headerNumLiterals(header));
  }
  return 0;
}

std::vector<uint8_t> Image::rawBytesOf(uint32_t obj) const {
  uint32_t f = formatOf(obj);
  uint32_t first = numPointerSlotsOf(obj);
  uint32_t n = numSlotsOf(obj);
  if (f <= kForwarded || first > n) return {};
  uint32_t bytes = 4 * (n - first);
  // Unused elements are turned into bytes: 2 for each 16-bit element, 4 for the odd 32-bit one. A
  // method of 6 slots with 4 pointer slots and 1 unused byte yields 4 * 2 - 1 = 7 bytes.
  uint32_t unused = f >= kBytes ? f & 7 : f >= kSixteenBit ? 2 * (f & 3) : f == kThirtyTwoBit + 1 ? 4 : 0;
  bytes = unused > bytes ? 0 : bytes - unused;  // a damaged header may claim more unused bytes than there are
  std::vector<uint8_t> out(bytes);
  for (uint32_t i = 0; i < bytes; ++i) out[i] = byteAt(obj + 8 + 4 * first + i);
  return out;
}

std::string Image::stringOf(uint32_t obj) const {
  auto b = rawBytesOf(obj);
  return std::string(b.begin(), b.end());
}

// The table has two levels: the quotient picks a page among the slots of the hidden roots, the
// remainder a slot in that page. A nil page or slot, or one that does not point to an entry, gives
// 0.
uint32_t Image::classAtIndex(uint32_t index) const {
  uint32_t roots = hiddenRootsObj();
  uint32_t page = index / kClassTablePageSize;
  if (page >= numSlotsOf(roots)) return 0;
  uint32_t p = fetchPointer(roots, page);
  if (p == nilObj() || isImmediate(p) || !isEntry(p)) return 0;
  if (index % kClassTablePageSize >= numSlotsOf(p)) return 0;
  uint32_t c = fetchPointer(p, index % kClassTablePageSize);
  return c == nilObj() || isImmediate(c) || !isEntry(c) ? 0 : c;
}

uint32_t Image::classOf(uint32_t oop) const {
  // An immediate has no header; its two tag bits serve directly as the class index.
  if (isImmediate(oop)) return classAtIndex(oop & 3);
  if (!isEntry(oop)) return 0;
  return classAtIndex(classIndexOf(oop));
}

// Slot count alone would also match ordinary objects, so the link is followed both ways: the sole
// instance must have cls as its class.
bool Image::isMetaclass(uint32_t cls) const {
  if (!isEntry(cls) || formatOf(cls) > kEphemeron || numSlotsOf(cls) != metaclassNumSlots_) return false;
  if (thisClassIndex_ >= numSlotsOf(cls)) return false;
  uint32_t sole = fetchPointer(cls, thisClassIndex_);
  return !isImmediate(sole) && isEntry(sole) && classOf(sole) == cls;
}

std::string Image::classNameOf(uint32_t cls, int depth) const {
  // A damaged image may make a metaclass its own sole instance: depth bounds the chase.
  if (!cls || isImmediate(cls) || !isEntry(cls) || formatOf(cls) > kEphemeron || depth > 4) return "";
  if (isMetaclass(cls)) {
    std::string sole = classNameOf(fetchPointer(cls, thisClassIndex_), depth + 1);
    return sole.empty() ? "" : sole + " class";
  }
  // A class is the sole instance of a metaclass.
  if (!isMetaclass(classOf(cls)) || classNameIndex_ >= numSlotsOf(cls)) return "";
  uint32_t name = fetchPointer(cls, classNameIndex_);
  if (isImmediate(name) || !isEntry(name) || formatOf(name) < kBytes || formatOf(name) >= kCompiledMethod)
    return "";
  return stringOf(name);
}

// The order of the tests matters: immediates and stray addresses are dealt with before any header
// is read, and free chunks and forwarders before a class is looked up.
std::string Image::describe(uint32_t oop) const {
  if (isSmallInteger(oop)) return std::to_string(smallIntegerValue(oop));
  if (isCharacter(oop)) {
    uint32_t c = characterValue(oop);
    if (c > 32 && c < 127) return std::string("$") + static_cast<char>(c);
    return "(Character value: " + std::to_string(c) + ")";
  }
  if (isImmediate(oop)) return "?immediate " + hex(oop);
  if (!isEntry(oop)) return "?" + hex(oop);
  if (oop == nilObj()) return "nil";
  if (oop == trueObj()) return "true";
  if (oop == falseObj()) return "false";
  uint32_t ci = classIndexOf(oop);
  if (ci == kFreeChunkClassIndex) return "(free chunk)";
  if (ci == kForwarderClassIndex) return "(forwarder)";
  uint32_t cls = classOf(oop);
  std::string clsName = classNameOf(cls);
  if (ci == kFloatClassIndex && lengthOf(oop) == 2) {
    uint64_t bits = word(oop + 8) | (uint64_t(word(oop + 12)) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    std::ostringstream out;
    // 17 significant digits tell any two doubles apart, at the price of 0.1 showing as
    // 0.10000000000000001.
    out.precision(17);
    out << d;
    return out.str();
  }
  uint32_t f = formatOf(oop);
  if ((ci == kLargePositiveIntegerClassIndex || ci == kLargeNegativeIntegerClassIndex) && f >= kBytes &&
      f < kCompiledMethod) {
    auto bytes = rawBytesOf(oop);
    std::string digits;
    // The least significant byte is stored first, so the digits are gathered from the end: bytes
    // 2C 01 give 012C.
    for (size_t i = bytes.size(); i-- > 0;) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
      digits += buf;
    }
    // Strips leading zeros but keeps the last digit, so 012C becomes 12C and a value of all zeros
    // still prints one 0.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return (ci == kLargeNegativeIntegerClassIndex ? "-16r" : "16r") + digits;
  }
  if (f >= kBytes && f < kCompiledMethod) {
    std::string text = stringOf(oop);
    if (text.size() > 60) text = text.substr(0, 60) + "...";
    if (clsName == "Symbol") return "#" + text;
    if (ci == kByteStringClassIndex) return "'" + text + "'";
  }
  // Comes before the general case so that a class shows as its own name, such as Foo, and not as
  // an instance of its metaclass.
  if (std::string own = classNameOf(oop); !own.empty()) return own;
  if (clsName.empty()) return "a ?? (class index " + std::to_string(ci) + ")";
  bool vowel = std::string("AEIOU").find(clsName[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + clsName;
}

}  // namespace imgbuild
