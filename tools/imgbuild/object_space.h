// The objects of an image being built: each is a class index, a format and a
// body of pointer slots followed by raw bytes. Pointers are object ids until
// the writer places the objects at addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imgbuild/object_format.h"

namespace imgbuild {

using ObjId = uint32_t;

// One slot value: an immediate word (SmallInteger, Character) or a reference.
struct Oop {
  uint32_t bits = 0;
  bool isRef = false;
  static Oop ref(ObjId id) { return {id, true}; }
  static Oop smallInteger(int32_t v) { return {fmt::smallIntegerOop(v), false}; }
  static Oop character(uint32_t code) { return {fmt::characterOop(code), false}; }
  bool operator==(const Oop&) const = default;
};

enum class BodyKind { Pointers, Words, Bytes, CompiledCode };

struct HeapObject {
  uint32_t classIndex = 0;
  BodyKind kind = BodyKind::Pointers;
  uint32_t pointerFormat = fmt::kFixedPointers;  // for Pointers: 0-5
  uint32_t hash = 0;
  bool pinned = false;
  std::vector<Oop> slots;      // pointer slots (a method's header and literals)
  std::vector<uint8_t> bytes;  // raw body after the pointer slots (words little-endian)

  uint32_t numSlots() const { return static_cast<uint32_t>(slots.size() + (bytes.size() + 3) / 4); }
  uint32_t format() const;  // the header's format field
};

class ObjectSpace {
 public:
  // The first object added is nil; every new pointer slot starts as nil.
  ObjId add(HeapObject object);
  ObjId addPointers(uint32_t classIndex, uint32_t format, size_t numSlots);
  ObjId addBytes(uint32_t classIndex, std::vector<uint8_t> bytes);
  ObjId addWords(uint32_t classIndex, const std::vector<uint32_t>& words);

  HeapObject& at(ObjId id) { return objects_.at(id); }
  const HeapObject& at(ObjId id) const { return objects_.at(id); }
  size_t size() const { return objects_.size(); }
  Oop nil() const { return Oop::ref(0); }

  void setSlot(ObjId id, size_t index, Oop value) { objects_.at(id).slots.at(index) = value; }
  Oop slot(ObjId id, size_t index) const { return objects_.at(id).slots.at(index); }

 private:
  std::vector<HeapObject> objects_;
};

}  // namespace imgbuild
