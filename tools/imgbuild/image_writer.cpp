// Image file writer: object placement, segments with their end words, the
// free lists and tree of the free-chunk variant, byte order and the header.
#include "imgbuild/image_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace imgbuild {

namespace {

using namespace fmt;

// A free chunk placed among the objects in the free-chunk variant.
struct Chunk {
  uint32_t bytes = 0;
  uint32_t address = 0;  // header address
  uint32_t start = 0;    // first byte (the overflow word in the overflow form)
  uint32_t next = 0, parent = 0, smaller = 0, larger = 0;
};

// Sizes that put chunks on several exact lists (two on one), and a tree with a
// node list, both subtrees and a chunk in the overflow form.
const uint32_t kChunkSizes[] = {16, 256, 24, 512, 16, 264, 48, 256, 248, 1032, 4096};

struct Item {
  bool isChunk;
  uint32_t index;  // object id or chunk index
};

struct Segment {
  uint32_t start = 0;  // saved address
  uint32_t size = 0;   // bytes, end words included
};

class Writer {
 public:
  Writer(const LaidOutImage& image, const ImageVariant& v) : image_(image), v_(v) {}
  std::vector<uint8_t> run();

 private:
  const ObjectSpace& sp() const { return image_.space; }
  uint32_t objectBytes(const HeapObject& o) const { return bytesInObject(o.numSlots()); }
  void planItems();
  void placeItems();
  void buildFreeStructures();
  uint32_t oopBits(Oop v) const { return v.isRef ? address_.at(v.bits) : v.bits; }
  void put32(std::vector<uint8_t>& out, size_t at, uint32_t w) const;
  void writeObject(std::vector<uint8_t>& seg, uint32_t segStart, const HeapObject& o, uint32_t address) const;
  void writeChunk(std::vector<uint8_t>& seg, uint32_t segStart, const Chunk& c) const;

  const LaidOutImage& image_;
  const ImageVariant& v_;
  std::vector<Item> items_;
  std::vector<Chunk> chunks_;
  std::vector<uint32_t> address_;  // per object id: header address
  std::vector<Segment> segments_;
  size_t splitItem_ = 0;  // first item of the second segment
  uint32_t freeHeads_[kNumFreeLists] = {};
};

void Writer::planItems() {
  size_t n = sp().size();
  if (n <= kHiddenRootsId) throw std::logic_error("image without its permanent objects");
  // Chunks never come between the permanent objects: the VM finds them by position.
  size_t numChunks = v_.freeChunks ? std::size(kChunkSizes) : 0;
  size_t movable = n - (kHiddenRootsId + 1);
  size_t chunk = 0;
  for (size_t i = 0; i < n; ++i) {
    items_.push_back({false, static_cast<uint32_t>(i)});
    if (i >= kHiddenRootsId && chunk < numChunks &&
        (i - kHiddenRootsId) >= (chunk + 1) * movable / (numChunks + 1)) {
      items_.push_back({true, static_cast<uint32_t>(chunk)});
      chunks_.push_back({kChunkSizes[chunk]});
      ++chunk;
    }
  }
  while (chunk < numChunks) {
    items_.push_back({true, static_cast<uint32_t>(chunk)});
    chunks_.push_back({kChunkSizes[chunk]});
    ++chunk;
  }
  if (v_.twoSegments) {
    uint64_t total = 0;
    for (const auto& it : items_) total += it.isChunk ? chunks_[it.index].bytes : objectBytes(sp().at(it.index));
    uint64_t half = 0;
    splitItem_ = items_.size();
    for (size_t i = 0; i < items_.size(); ++i) {
      const auto& it = items_[i];
      if (i > kHiddenRootsId && half >= total / 2) { splitItem_ = i; break; }
      half += it.isChunk ? chunks_[it.index].bytes : objectBytes(sp().at(it.index));
    }
    if (splitItem_ >= items_.size()) throw std::logic_error("image too small to split");
  }
}

void Writer::placeItems() {
  address_.assign(sp().size(), 0);
  uint64_t cursor = v_.baseAddress;
  segments_.push_back({v_.baseAddress, 0});
  auto checkRange = [](uint64_t a) {
    if (a >= 0x100000000ull) throw VariantError("the image does not fit below 4 GB at this base address");
  };
  for (size_t i = 0; i < items_.size(); ++i) {
    if (v_.twoSegments && i == splitItem_) {
      uint64_t end = cursor + kBridgeBytes;
      segments_.back().size = static_cast<uint32_t>(end - segments_.back().start);
      cursor = end + v_.segmentGap;
      checkRange(cursor);
      segments_.push_back({static_cast<uint32_t>(cursor), 0});
    }
    const auto& it = items_[i];
    if (it.isChunk) {
      Chunk& c = chunks_[it.index];
      c.start = static_cast<uint32_t>(cursor);
      c.address = c.start + (c.bytes >= 1032 ? 8 : 0);
      cursor += c.bytes;
    } else {
      const HeapObject& o = sp().at(it.index);
      address_[it.index] = static_cast<uint32_t>(cursor + (o.numSlots() >= kOverflowSlots ? 8 : 0));
      cursor += objectBytes(o);
    }
    checkRange(cursor + kBridgeBytes);
  }
  cursor += kBridgeBytes;
  segments_.back().size = static_cast<uint32_t>(cursor - segments_.back().start);
}

// Lists for chunks under 256 bytes (pushed, so the last placed comes first),
// and the size-ordered tree above, exactly as the VM's own insertion builds them.
void Writer::buildFreeStructures() {
  for (auto& c : chunks_) {
    uint32_t index = c.bytes / 8;
    if (c.bytes < kFreeTreeMinBytes) {
      c.next = freeHeads_[index];
      freeHeads_[index] = c.address;
      continue;
    }
    if (freeHeads_[0] == 0) { freeHeads_[0] = c.address; continue; }
    Chunk* node = nullptr;
    for (auto& k : chunks_)
      if (k.address == freeHeads_[0]) node = &k;
    for (;;) {
      if (node->bytes == c.bytes) {
        c.next = node->next;
        node->next = c.address;
        break;
      }
      uint32_t& child = c.bytes < node->bytes ? node->smaller : node->larger;
      if (child == 0) {
        child = c.address;
        c.parent = node->address;
        break;
      }
      for (auto& k : chunks_)
        if (k.address == child) node = &k;
    }
  }
}

void Writer::put32(std::vector<uint8_t>& out, size_t at, uint32_t w) const {
  for (int i = 0; i < 4; ++i)
    out.at(at + i) = static_cast<uint8_t>(v_.byteSwapped ? w >> (24 - 8 * i) : w >> (8 * i));
}

void Writer::writeObject(std::vector<uint8_t>& seg, uint32_t segStart, const HeapObject& o, uint32_t address) const {
  uint32_t numSlots = o.numSlots();
  size_t at = address - segStart;
  if (numSlots >= kOverflowSlots) {
    put32(seg, at - 8, numSlots);
    put32(seg, at - 4, kOverflowMarker);
  }
  uint32_t w0 = headerWord0(o.classIndex, o.format()) | (o.pinned ? kPinnedBit : 0);
  put32(seg, at, w0);
  put32(seg, at + 4, headerWord1(o.hash, numSlots));
  size_t body = at + 8;
  for (size_t i = 0; i < o.slots.size(); ++i) put32(seg, body + 4 * i, oopBits(o.slots[i]));
  size_t raw = body + 4 * o.slots.size();
  if (o.kind == BodyKind::Words) {
    size_t words = o.bytes.size() / 4;
    for (size_t i = 0; i < words; ++i) {
      // A foreign-order image keeps a Float's more significant word first.
      size_t from = o.classIndex == kFloatClassIndex && v_.byteSwapped ? words - 1 - i : i;
      uint32_t w = 0;
      for (int b = 0; b < 4; ++b) w |= static_cast<uint32_t>(o.bytes[4 * from + b]) << (8 * b);
      put32(seg, raw + 4 * i, w);
    }
  } else {
    // Bytes stand in memory order in either byte order. An empty object has
    // no byte vector to copy from.
    if (!o.bytes.empty()) std::memcpy(seg.data() + raw, o.bytes.data(), o.bytes.size());
  }
}

void Writer::writeChunk(std::vector<uint8_t>& seg, uint32_t segStart, const Chunk& c) const {
  size_t at = c.address - segStart;
  uint32_t slots;
  if (c.start != c.address) {
    slots = (c.bytes - 16) / 4;
    put32(seg, at - 8, slots);
    put32(seg, at - 4, kOverflowMarker);
  } else {
    slots = (c.bytes - 8) / 4;
  }
  put32(seg, at, headerWord0(kFreeChunkClassIndex, 0));
  // The overflow form has a saturated slot byte whatever the count.
  put32(seg, at + 4, c.start != c.address ? kOverflowSlots << kSlotCountShift : headerWord1(0, slots));
  put32(seg, at + 8, c.next);
  if (c.bytes >= kFreeTreeMinBytes) {
    put32(seg, at + 16, c.parent);
    put32(seg, at + 20, c.smaller);
    put32(seg, at + 24, c.larger);
  }
}

std::vector<uint8_t> Writer::run() {
  if (v_.baseAddress % 8 != 0 || v_.baseAddress == 0) throw VariantError("the base address must be a non-zero multiple of 8");
  if (v_.segmentGap % 8 != 0) throw VariantError("the segment gap must be a multiple of 8");
  if (v_.segmentGap != 0 && !v_.twoSegments) throw VariantError("a segment gap needs two segments");
  if (v_.byteSwapped && v_.twoSegments)
    throw VariantError("a byte-swapped image is written with one segment only");
  planItems();
  placeItems();
  buildFreeStructures();

  // The free-lists object holds the heads; the writer fills it now that
  // addresses are known.
  std::vector<std::vector<uint8_t>> data;
  uint32_t freeBytes = 0;
  for (const auto& c : chunks_) freeBytes += c.bytes;
  for (size_t s = 0; s < segments_.size(); ++s) data.emplace_back(segments_[s].size, 0);
  size_t seg = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (v_.twoSegments && i == splitItem_) seg = 1;
    const auto& it = items_[i];
    if (it.isChunk) {
      writeChunk(data[seg], segments_[seg].start, chunks_[it.index]);
    } else if (it.index == kFreeListsId) {
      HeapObject lists = sp().at(kFreeListsId);
      lists.bytes.clear();
      for (uint32_t h : freeHeads_)
        for (int b = 0; b < 4; ++b) lists.bytes.push_back(static_cast<uint8_t>(h >> (8 * b)));
      writeObject(data[seg], segments_[seg].start, lists, address_[it.index]);
    } else {
      writeObject(data[seg], segments_[seg].start, sp().at(it.index), address_[it.index]);
    }
  }
  // End words of each segment: gap and next size, or the last bridge.
  for (size_t s = 0; s < segments_.size(); ++s) {
    auto& d = data[s];
    size_t at = d.size() - kBridgeBytes;
    bool last = s + 1 == segments_.size();
    uint32_t gap = last ? 0 : segments_[s + 1].start - (segments_[s].start + segments_[s].size);
    if (gap > 0) {
      put32(d, at, gap / 4);
      put32(d, at + 4, kOverflowMarker);
    } else {
      put32(d, at, kBridgeWord0);
      put32(d, at + 4, kBridgeLastWord1);
    }
    put32(d, at + 8, last ? 0 : segments_[s + 1].size);
    put32(d, at + 12, 0);
  }

  std::vector<uint8_t> out(v_.prefix ? kImagePrefixSize : 0, 0);
  size_t h = out.size();
  out.resize(h + kImageHeaderSize, 0);
  uint32_t dataSize = 0;
  for (const auto& s : segments_) dataSize += s.size;
  uint32_t flags = v_.byteSwapped ? 0 : kFlagFloatsInPlatformOrder;
  if (v_.noPreemptionYield) flags |= kFlagPreemptionDoesNotYield;
  if (v_.flagInterpretedMethods) flags |= kFlagFlagInterpretedMethods;
  if (v_.compileOnFirstSend) flags |= kFlagCompileOnFirstSend;
  if (v_.interpreted) flags |= kFlagInterpreted;
  put32(out, h + 0, kImageFormatVersion);
  put32(out, h + 4, kImageHeaderSize);
  put32(out, h + 8, dataSize);
  put32(out, h + 12, v_.baseAddress);
  put32(out, h + 16, address_.at(image_.specialObjects));
  put32(out, h + 20, image_.lastHash);
  put32(out, h + 24, (800u << 16) | 600u);  // saved window size
  put32(out, h + 28, flags);
  // 32-47: extra memory, stack pages, code size, eden, semaphore table size and
  // the spare short stay 0, so the VM takes its defaults; only the stack-page
  // count and the code-zone size in KB (16-bit fields) may be asked for.
  auto put16 = [&](size_t at, uint16_t value) {
    out.at(at) = static_cast<uint8_t>(v_.byteSwapped ? value >> 8 : value);
    out.at(at + 1) = static_cast<uint8_t>(v_.byteSwapped ? value : value >> 8);
  };
  put16(h + 36, v_.stackPages);
  put16(h + 38, v_.codeZoneKB);
  put32(out, h + 48, segments_[0].size);
  put32(out, h + 52, freeBytes);
  for (const auto& d : data) out.insert(out.end(), d.begin(), d.end());
  return out;
}

}  // namespace

std::vector<uint8_t> writeImage(const LaidOutImage& image, const ImageVariant& variant) {
  return Writer(image, variant).run();
}

void writeImageFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error(path + ": cannot create: " + std::strerror(errno));
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  bool closed = std::fclose(f) == 0;
  if (written != bytes.size() || !closed) {
    std::remove(path.c_str());
    throw std::runtime_error(path + ": cannot write the image");
  }
}

}  // namespace imgbuild
