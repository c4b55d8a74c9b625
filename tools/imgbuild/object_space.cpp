// Objects of an image being built: formats derived from body kinds.
#include "imgbuild/object_space.h"

#include <stdexcept>

namespace imgbuild {

uint32_t HeapObject::format() const {
  // The header counts 4-byte slots, so the format's low bits carry the padding: 5 bytes take 2
  // slots with 3 unused, giving format 16 + 3 = 19.
  uint32_t unusedBytes = static_cast<uint32_t>((4 - bytes.size() % 4) % 4);
  switch (kind) {
    case BodyKind::Pointers: return pointerFormat;
    case BodyKind::Words: return fmt::kThirtyTwoBit;
    case BodyKind::Bytes: return fmt::kBytes + unusedBytes;
    case BodyKind::CompiledCode: return fmt::kCompiledMethod + unusedBytes;
  }
  return 0;
}

ObjId ObjectSpace::add(HeapObject object) {
  // The words format here has no bits to record unused bytes, so a partial word could not be
  // expressed.
  if (object.kind == BodyKind::Words && object.bytes.size() % 4 != 0)
    throw std::logic_error("word object with a partial word");
  if (object.kind != BodyKind::Pointers && object.kind != BodyKind::CompiledCode && !object.slots.empty())
    throw std::logic_error("raw object with pointer slots");
  // Ids are dense indices in order of adding, which is why nil must come first. Growing the vector
  // invalidates references obtained from at().
  objects_.push_back(std::move(object));
  return static_cast<ObjId>(objects_.size() - 1);
}

ObjId ObjectSpace::addPointers(uint32_t classIndex, uint32_t format, size_t numSlots) {
  HeapObject o;
  o.classIndex = classIndex;
  o.kind = BodyKind::Pointers;
  o.pointerFormat = format;
  o.slots.assign(numSlots, nil());
  return add(std::move(o));
}

ObjId ObjectSpace::addBytes(uint32_t classIndex, std::vector<uint8_t> bytes) {
  HeapObject o;
  o.classIndex = classIndex;
  o.kind = BodyKind::Bytes;
  o.bytes = std::move(bytes);
  return add(std::move(o));
}

// Shifting the bytes out low first makes the stored order little-endian on any host.
ObjId ObjectSpace::addWords(uint32_t classIndex, const std::vector<uint32_t>& words) {
  HeapObject o;
  o.classIndex = classIndex;
  o.kind = BodyKind::Words;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) o.bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return add(std::move(o));
}

}  // namespace imgbuild
