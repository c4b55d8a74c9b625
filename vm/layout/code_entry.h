// The header of a code-zone entry (JexMethod) and of a block entry inside a
// method entry (JexBlockHeader): the layout machine code, the frame walkers,
// the collectors and the compiler all read, with one named reader and writer
// per field. Nothing outside this file touches the packed bits.
//
// typeAndFlags:        bits 0-2 entry type, 3 refers to young objects,
//                      4 full block (method) / MNU case (closed PIC) /
//                      no-check entry used (open PIC), 5-7 usage count
// stackCheckAndFlags:  bits 4-15 the stack-check offset of a method or block
//                      (a closed PIC: its case count); bit 0 of a block
//                      header: the block refers to instance variables; of
//                      a method: its code reads its last two literals
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vltypes.h"

// Entry types.
constexpr unsigned EntryFree = 1;
constexpr unsigned EntryMethod = 2;
constexpr unsigned EntryBlock = 3;
constexpr unsigned EntryClosedPIC = 4;
constexpr unsigned EntryOpenPIC = 5;

// The 32-byte header of every code-zone entry; machine code follows it. The
// layout is read by machine code and by frame walkers, so it is fixed.
struct JexMethod {
  uvlInt objectHeader[2];  // the entry looks like an object to heap walkers
  uint8_t numArgs;
  uint8_t typeAndFlags;
  uint16_t stackCheckAndFlags;
  uint16_t entrySize;
  uint16_t blockEntryOffset;
  vlInt methodObject;  // for an open PIC: the next open PIC
  vlInt methodHeader;  // the header moved out of the method's slot 0
  vlInt selector;
  uvlInt fullBlockSlots;  // a full block: the slot count of the closures it was compiled for
};
static_assert(sizeof(JexMethod) == 32, "machine code starts at offset 32 of an entry");
static_assert(offsetof(JexMethod, numArgs) == 8 && offsetof(JexMethod, typeAndFlags) == 9);
static_assert(offsetof(JexMethod, methodObject) == 16 && offsetof(JexMethod, methodHeader) == 20);

// The field of an entry that holds the method header moved out of a compiled
// method's slot 0, and the method object field machine code loads.
constexpr vlInt JexMethodHeaderFieldOffset = offsetof(JexMethod, methodHeader);
constexpr vlInt JexMethodObjectFieldOffset = offsetof(JexMethod, methodObject);
constexpr vlInt JexMethodTypeFieldOffset = offsetof(JexMethod, typeAndFlags);
constexpr vlInt JexMethodSize = sizeof(JexMethod);

// The 12-byte header of a block entry inside a method entry. numArgs, the
// type byte and the stack-check word sit at the offsets they have in a
// JexMethod, so that frame walkers treat both alike.
struct JexBlockHeader {
  uint16_t homeOffset;  // block header address minus the home JexMethod's, mod 65536
  uint16_t startpc;
  uvlInt unused;
  uint8_t numArgs;
  uint8_t typeAndFlags;
  uint16_t stackCheckAndFlags;
};
static_assert(sizeof(JexBlockHeader) == 12);
static_assert(offsetof(JexBlockHeader, numArgs) == offsetof(JexMethod, numArgs));
static_assert(offsetof(JexBlockHeader, typeAndFlags) == offsetof(JexMethod, typeAndFlags));
static_assert(offsetof(JexBlockHeader, stackCheckAndFlags) == offsetof(JexMethod, stackCheckAndFlags));
// The distance from the start of a block header back to its startpc word,
// counted from the block's code (which follows the header).
constexpr vlInt JexBlockHeaderStartpcFromCode = sizeof(JexBlockHeader) - offsetof(JexBlockHeader, startpc);

// Bits of typeAndFlags.
constexpr unsigned EntryTypeMask = 7u;
constexpr unsigned EntryRefersToYoungBit = 1u << 3;
constexpr unsigned EntryFullBlockBit = 1u << 4;  // also the MNU case of a PIC
constexpr int EntryUsageShift = 5;
constexpr unsigned EntryUsageMax = 7u;
constexpr unsigned EntryUsageMask = EntryUsageMax << EntryUsageShift;
// Bits of stackCheckAndFlags.
constexpr int EntryStackCheckShift = 4;
constexpr unsigned EntryStackCheckMax = 0xFFFu;
constexpr unsigned EntryLowFlagsMask = 0xFu;
constexpr unsigned BlockRefersToInstVarsBit = 1u;
constexpr unsigned MethodReadsLastLiteralsBit = 1u;
static_assert(EntryTypeMask + EntryRefersToYoungBit + EntryFullBlockBit + EntryUsageMask == 0xFFu &&
                  (EntryTypeMask | EntryRefersToYoungBit | EntryFullBlockBit | EntryUsageMask) == 0xFFu,
              "the type byte's fields fill it without overlapping");
static_assert(((EntryStackCheckMax << EntryStackCheckShift) | EntryLowFlagsMask) == 0xFFFFu &&
                  ((EntryStackCheckMax << EntryStackCheckShift) & EntryLowFlagsMask) == 0,
              "the stack-check offset and the low flags fill the word without overlapping");

// An entry's type byte and stack-check word: the same readers serve a
// JexMethod and a JexBlockHeader.
template <typename Entry> inline unsigned entryType(const Entry* e) { return e->typeAndFlags & EntryTypeMask; }
template <typename Entry> inline void entryTypeput(Entry* e, unsigned type) {
  e->typeAndFlags = static_cast<uint8_t>((e->typeAndFlags & ~EntryTypeMask) | (type & EntryTypeMask));
}
// The whole type byte of an entry or block header being laid out: its type,
// the flags given (EntryRefersToYoungBit, EntryFullBlockBit), no usage.
template <typename Entry> inline void entryTypeAndFlagsput(Entry* e, unsigned type, unsigned flags) {
  e->typeAndFlags = static_cast<uint8_t>((type & EntryTypeMask) | (flags & (EntryRefersToYoungBit | EntryFullBlockBit)));
}
template <typename Entry> inline bool entryIsFullBlock(const Entry* e) { return (e->typeAndFlags & EntryFullBlockBit) != 0; }
template <typename Entry> inline void entryIsFullBlockput(Entry* e, bool on) {
  e->typeAndFlags = static_cast<uint8_t>(on ? e->typeAndFlags | EntryFullBlockBit : e->typeAndFlags & ~EntryFullBlockBit);
}
template <typename Entry> inline unsigned entryStackCheckOffset(const Entry* e) {
  return e->stackCheckAndFlags >> EntryStackCheckShift;
}
template <typename Entry> inline void entryStackCheckOffsetput(Entry* e, unsigned offset) {
  e->stackCheckAndFlags = static_cast<uint16_t>((e->stackCheckAndFlags & EntryLowFlagsMask) |
                                                ((offset & EntryStackCheckMax) << EntryStackCheckShift));
}

inline unsigned jexEntryType(const JexMethod* entry) { return entryType(entry); }
inline void jexEntryTypeput(JexMethod* entry, unsigned type) { entryTypeput(entry, type); }
inline bool jexRefersToYoung(const JexMethod* entry) { return (entry->typeAndFlags & EntryRefersToYoungBit) != 0; }
inline void jexRefersToYoungput(JexMethod* entry, bool on) {
  entry->typeAndFlags = static_cast<uint8_t>(on ? entry->typeAndFlags | EntryRefersToYoungBit
                                                : entry->typeAndFlags & ~EntryRefersToYoungBit);
}
// A method entry compiled from a full block; a closed PIC's MNU case; an open
// PIC whose no-check entry a send was linked to.
inline bool jexIsFullBlock(const JexMethod* entry) { return entryIsFullBlock(entry); }
inline void jexIsFullBlockput(JexMethod* entry, bool on) { entryIsFullBlockput(entry, on); }
inline bool jexPICHasMNUCase(const JexMethod* pic) { return entryIsFullBlock(pic); }
inline void jexPICHasMNUCaseput(JexMethod* pic, bool on) { entryIsFullBlockput(pic, on); }
inline unsigned jexUsageCount(const JexMethod* entry) { return entry->typeAndFlags >> EntryUsageShift; }
inline void jexUsageCountput(JexMethod* entry, unsigned count) {
  if (count > EntryUsageMax) count = EntryUsageMax;
  entry->typeAndFlags = static_cast<uint8_t>((entry->typeAndFlags & ~EntryUsageMask) | (count << EntryUsageShift));
}
inline unsigned jexStackCheckOffset(const JexMethod* entry) { return entryStackCheckOffset(entry); }
inline unsigned jexStackCheckLowFlags(const JexMethod* entry) { return entry->stackCheckAndFlags & EntryLowFlagsMask; }
inline void jexStackCheckOffsetput(JexMethod* entry, unsigned offset) { entryStackCheckOffsetput(entry, offset); }
// A closed PIC keeps its case count where a method keeps its stack check.
inline unsigned jexClosedPICCaseCount(const JexMethod* pic) { return entryStackCheckOffset(pic); }
inline void jexClosedPICCaseCountput(JexMethod* pic, unsigned count) { entryStackCheckOffsetput(pic, count); }
// A method whose code reads its last two literals.
inline bool jexReadsLastLiterals(const JexMethod* entry) {
  return (entry->stackCheckAndFlags & MethodReadsLastLiteralsBit) != 0;
}
inline void jexStackCheckAndFlagsput(JexMethod* entry, unsigned offset, unsigned lowFlags) {
  entry->stackCheckAndFlags = static_cast<uint16_t>(((offset & EntryStackCheckMax) << EntryStackCheckShift) |
                                                    (lowFlags & EntryLowFlagsMask));
}
inline bool blockRefersToInstVars(const JexBlockHeader* header) {
  return (header->stackCheckAndFlags & BlockRefersToInstVarsBit) != 0;
}
inline void blockStackCheckAndInstVarsput(JexBlockHeader* header, unsigned offset, bool refersToInstVars) {
  header->stackCheckAndFlags = static_cast<uint16_t>(((offset & EntryStackCheckMax) << EntryStackCheckShift) |
                                                     (refersToInstVars ? BlockRefersToInstVarsBit : 0));
}

// A compiled method's slot 0 holds either its header (a SmallInteger) or the
// address of its entry (an even word): the one cast between the two.
inline bool slotZeroIsEntry(vlInt slot0) { return (slot0 & 1) == 0; }
inline JexMethod* entryOfSlotZero(vlInt slot0) {
  return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(slot0)));
}
inline vlInt slotZeroOfEntry(const JexMethod* entry) {
  return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(entry));
}
// Open PICs are chained through their method object field.
inline JexMethod* jexNextOpenPIC(const JexMethod* pic) { return entryOfSlotZero(pic->methodObject); }
inline void jexNextOpenPICput(JexMethod* pic, const JexMethod* next) { pic->methodObject = slotZeroOfEntry(next); }
// An entry or block header given as an address word.
inline JexMethod* entryAtAddress(uvlIntptr_t address) { return reinterpret_cast<JexMethod*>(address); }
inline JexBlockHeader* blockHeaderAtAddress(uvlIntptr_t address) { return reinterpret_cast<JexBlockHeader*>(address); }
