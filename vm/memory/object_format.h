// Object format: tagged pointers, the 64-bit object header, the format field,
// the size and walking rules, slot access and the class-table lookups.
//
// Every bit position here is also encoded by the JIT's machine code and by the
// image file: none of them may move. All accessors are inline, call nothing
// and do no checks beyond those stated; their callers check first. "object"
// means a non-immediate pointer whose tag is not tested; "oop" may also be an
// immediate.
#pragma once

#include "vm/layout/code_entry.h"
#include "vm/layout/context_fields.h"
#include "vm/layout/immediate_tags.h"
#include "vm/memory/special_objects.h"
#include "vm/vltypes.h"
#include "vm/vlassert.h"

// ---- Raw memory ---------------------------------------------------------------
// Object pointers are addresses; the heap is little-endian and read through
// several word sizes (the build uses -fno-strict-aliasing).

extern "C" {

inline vlInt longAt(vlInt address) { return *reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(address)); }
inline vlInt longAtput(vlInt address, vlInt value) {
  *reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(address)) = value;
  return value;
}
inline uvlLong long64At(vlInt address) { return *reinterpret_cast<uvlLong*>(static_cast<uvlIntptr_t>(address)); }
inline uvlLong long64Atput(vlInt address, uvlLong value) {
  *reinterpret_cast<uvlLong*>(static_cast<uvlIntptr_t>(address)) = value;
  return value;
}
inline vlInt shortAt(vlInt address) { return *reinterpret_cast<uint16_t*>(static_cast<uvlIntptr_t>(address)); }
inline vlInt byteAt(vlInt address) { return *reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(address)); }
inline vlInt byteAtput(vlInt address, vlInt value) {
  *reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(address)) = static_cast<uint8_t>(value);
  return value;
}

}  // extern "C"

// ---- Layout constants ---------------------------------------------------------

// First header word.
constexpr uvlInt ClassIndexMask = 0x3FFFFF;          // bits 0-21
constexpr uvlInt ImmutableBit = 1u << 23;
constexpr int FormatShift = 24;                       // bits 24-28
constexpr uvlInt FormatMask = 0x1F;
constexpr uvlInt RememberedBit = 1u << 29;
constexpr uvlInt PinnedBit = 1u << 30;
constexpr uvlInt GreyBit = 1u << 31;
// Bits kept when a header is rewritten in place (class change, forwarding):
// bit 22, the immutable bit and bits 29-31.
constexpr uvlInt HeaderKeptBitsMask = 0xE0C00000;

// Second header word.
constexpr uvlInt HashMask = 0x3FFFFF;                // bits 0-21
constexpr uvlInt MarkedBit = 1u << 23;
constexpr int NumSlotsShift = 24;                     // bits 24-31, byte 7 of the object
constexpr vlInt NumSlotsMask = 0xFF;
constexpr vlInt OverflowSlotsMarker = 255;            // slot byte meaning "see the overflow word"
constexpr uvlInt OverflowWordHigh = 0xFF000000;      // high word of an overflow slot-count word

constexpr vlInt BaseHeaderSize = 8;
constexpr vlInt OverflowWordSize = 8;
constexpr vlInt AllocationUnit = 8;

// Formats.
constexpr vlInt EmptyFormat = 0;
constexpr vlInt NonIndexablePointerFormat = 1;
constexpr vlInt ArrayFormat = 2;
constexpr vlInt IndexablePointerFormat = 3;           // fixed and indexable: contexts, closures
constexpr vlInt WeakArrayFormat = 4;
constexpr vlInt EphemeronFormat = 5;
constexpr vlInt ForwardedFormat = 7;                  // also: instSpec of an immediate class
constexpr vlInt SixtyFourBitIndexableFormat = 9;
constexpr vlInt FirstLongFormat = 10;
constexpr vlInt FirstShortFormat = 12;
constexpr vlInt FirstByteFormat = 16;
constexpr vlInt FirstCompiledMethodFormat = 24;

// Reserved and fixed class indices.
constexpr vlInt FreeChunkClassIndex = 0;
constexpr vlInt SegmentBridgeClassIndex = 3;
constexpr vlInt ForwarderClassIndex = 8;
constexpr vlInt ClassTablePageClassIndex = 16;
constexpr vlInt WordObjectClassIndex = 18;            // remembered set, obj-stack pages, fillers
constexpr vlInt SelfClassIndex = 31;                  // such an object is its own class
constexpr vlInt LastHiddenClassIndex = 31;
constexpr vlInt LargeNegativeIntegerClassIndex = 32;
constexpr vlInt LargePositiveIntegerClassIndex = 33;
constexpr vlInt FloatClassIndex = 34;
constexpr vlInt MessageClassIndex = 35;
constexpr vlInt MethodContextClassIndex = 36;
constexpr vlInt BlockClosureClassIndex = 37;
constexpr vlInt FullBlockClosureClassIndex = 38;
constexpr vlInt ArrayClassIndex = 51;
constexpr vlInt ByteStringClassIndex = 52;
constexpr vlInt JexMethodClassIndex = 53;

// Class table: 4096 pages of 1024 entries in the hidden-roots object.
constexpr vlInt ClassTablePageSize = 1024;
constexpr vlInt ClassTableMinorIndexMask = 1023;
constexpr int ClassTableMajorIndexShift = 10;
constexpr vlInt ClassTableMaxPages = 4096;
constexpr vlInt HiddenRootsSlots = 4104;
constexpr vlInt MarkStackRootIndex = 4096;
constexpr vlInt WeaklingStackRootIndex = 4097;
constexpr vlInt MournQueueRootIndex = 4098;
constexpr vlInt RememberedSetRootIndex = 4099;

// Method context (class index 36) slots: vm/layout/context_fields.h. The
// field of a machine-code record that holds the header moved out of a
// compiled method's slot 0: JexMethodHeaderFieldOffset, vm/layout/code_entry.h.
static_assert(BaseHeaderSize == ObjectHeaderBytes);

// The class format word (slot 2 of a class, a SmallInteger).
constexpr vlInt ClassFormatIndex = 2;
constexpr vlInt FixedFieldsOfClassFormatMask = 0xFFFF;
constexpr int InstSpecShift = 16;
constexpr vlInt InstSpecMask = 0x1F;

extern "C" {

// ---- Well-known objects (set by the image loader) ---------------------------
// nilObj, falseObj, trueObj and specialObjectsOop live with the special
// objects array.

extern vlInt hiddenRootsObj;       // class-table pages, collector stacks, remembered set
extern vlInt classTableFirstPage;  // page 0: read directly for immediates and large integers
extern vlInt numClassTablePages;   // pages 0 .. numClassTablePages - 1 exist
extern vlInt classTableIndex;      // index last assigned; the free-entry search starts here
extern uvlInt lastHash;            // identity-hash generator state (saved in the image header)

// ---- Immediates -----------------------------------------------------------------

inline vlInt integerObjectOf(vlInt value) { return static_cast<vlInt>((static_cast<uvlInt>(value) << 1) | 1); }
inline vlInt integerValueOf(vlInt oop) { return oop >> 1; }
inline bool isIntegerObject(vlInt oop) { return (oop & SmallIntegerTagBits) != 0; }
// Bits 31 and 30 agree: the value fits 31 bits.
inline bool isIntegerValue(vlInt value) {
  return ((static_cast<uvlInt>(value) ^ (static_cast<uvlInt>(value) << 1)) & 0x80000000u) == 0;
}
inline vlInt characterObjectOf(vlInt code) { return static_cast<vlInt>((static_cast<uvlInt>(code) << CharacterValueShift) | CharacterTagBits); }
inline vlInt characterForAscii(vlInt code) { return characterObjectOf(code); }
inline vlInt characterValueOf(vlInt oop) { return static_cast<vlInt>(static_cast<uvlInt>(oop) >> CharacterValueShift); }
inline bool isCharacterObject(vlInt oop) { return (oop & ImmediateTagMask) == CharacterTagBits; }
inline bool isCharacterValue(vlInt code) { return static_cast<uvlInt>(code) < (1u << 30); }
inline bool isImmediate(vlInt oop) { return (oop & ImmediateTagMask) != 0; }
inline bool isNonImmediate(vlInt oop) { return (oop & ImmediateTagMask) == 0; }

// Not supported by this object format: aborts with "shouldNotImplement".
[[noreturn]] void characterTable();

// ---- Header fields ----------------------------------------------------------------

inline uvlInt headerWord0(vlInt obj) { return static_cast<uvlInt>(longAt(obj)); }
inline uvlInt headerWord1(vlInt obj) { return static_cast<uvlInt>(longAt(obj + 4)); }

inline vlInt classIndexOf(vlInt obj) { return static_cast<vlInt>(headerWord0(obj) & ClassIndexMask); }
inline vlInt compactClassIndexOf(vlInt obj) { return classIndexOf(obj); }
inline vlInt formatOf(vlInt obj) { return static_cast<vlInt>((headerWord0(obj) >> FormatShift) & FormatMask); }
inline vlInt rawHashBitsOf(vlInt obj) { return static_cast<vlInt>(headerWord1(obj) & HashMask); }
inline bool isMarked(vlInt obj) { return (headerWord1(obj) & MarkedBit) != 0; }
inline bool isPinned(vlInt obj) { return (headerWord0(obj) & PinnedBit) != 0; }
inline bool isRemembered(vlInt obj) { return (headerWord0(obj) & RememberedBit) != 0; }
inline bool isGrey(vlInt obj) { return (headerWord0(obj) & GreyBit) != 0; }
inline bool isOopImmutable(vlInt oop) { return isImmediate(oop) || (headerWord0(oop) & ImmutableBit) != 0; }
inline bool isOopMutable(vlInt oop) { return isNonImmediate(oop) && (headerWord0(oop) & ImmutableBit) == 0; }

inline void setWord0Bit(vlInt obj, uvlInt bit, bool on) {
  uvlInt w = headerWord0(obj);
  longAtput(obj, static_cast<vlInt>(on ? (w | bit) : (w & ~bit)));
}
inline void setWord1Bit(vlInt obj, uvlInt bit, bool on) {
  uvlInt w = headerWord1(obj);
  longAtput(obj + 4, static_cast<vlInt>(on ? (w | bit) : (w & ~bit)));
}
inline void setIsMarkedOfto(vlInt obj, bool on) { setWord1Bit(obj, MarkedBit, on); }
inline void setIsPinnedOfto(vlInt obj, bool on) { setWord0Bit(obj, PinnedBit, on); }
inline void setIsRememberedOfto(vlInt obj, bool on) { setWord0Bit(obj, RememberedBit, on); }
inline void setIsImmutableOfto(vlInt obj, bool on) { setWord0Bit(obj, ImmutableBit, on); }
inline vlInt unpinObject(vlInt obj) {
  setIsPinnedOfto(obj, false);
  return 0;
}
// Writes the low 22 bits of hash into the hash field; the word's other bits stay.
inline void setRawHashBitsOfto(vlInt obj, vlInt hash) {
  longAtput(obj + 4, static_cast<vlInt>((headerWord1(obj) & ~HashMask) | (static_cast<uvlInt>(hash) & HashMask)));
}
// Rewrites class index and format in place, keeping HeaderKeptBitsMask.
inline void setClassIndexAndFormatOf(vlInt obj, vlInt classIndex, vlInt format) {
  longAtput(obj, static_cast<vlInt>((headerWord0(obj) & HeaderKeptBitsMask) |
                                    (static_cast<uvlInt>(format) << FormatShift) |
                                    static_cast<uvlInt>(classIndex)));
}
inline void setClassIndexOfto(vlInt obj, vlInt classIndex) {
  longAtput(obj, static_cast<vlInt>((headerWord0(obj) & ~ClassIndexMask) | static_cast<uvlInt>(classIndex)));
}
inline void setFormatOfto(vlInt obj, vlInt format) {
  longAtput(obj, static_cast<vlInt>((headerWord0(obj) & ~(FormatMask << FormatShift)) |
                                    (static_cast<uvlInt>(format) << FormatShift)));
}

// The 64-bit header of a fresh object: slot byte, format and class index, every
// other bit 0.
constexpr uvlLong headerForSlotsformatclassIndex(vlInt slots, vlInt format, vlInt classIndex) {
  return (static_cast<uvlLong>(static_cast<uvlInt>(slots)) << 56) +
         (static_cast<uvlLong>(static_cast<uvlInt>(format)) << FormatShift) +
         static_cast<uvlLong>(static_cast<uvlInt>(classIndex));
}

// The next value of the identity-hash generator (never 0 in its low 22 bits).
vlInt newObjectHash();

// ---- Sizes and walking ---------------------------------------------------------------

inline vlInt rawNumSlotsOf(vlInt obj) { return byteAt(obj + 7); }
inline vlInt numSlotsOf(vlInt obj) {
  vlInt n = rawNumSlotsOf(obj);
  return n == OverflowSlotsMarker ? longAt(obj - OverflowWordSize) : n;
}
inline vlInt numSlotsOfAny(vlInt obj) { return numSlotsOf(obj); }
// Body slots: the slot count rounded up to even, never fewer than 2.
inline uvlInt bodySlotsFor(uvlInt slots) { return slots == 0 ? 2 : (slots + 1) & ~1u; }
inline vlInt bytesInObject(vlInt obj) {
  vlInt raw = rawNumSlotsOf(obj);
  uvlInt slots = raw == OverflowSlotsMarker ? static_cast<uvlInt>(longAt(obj - OverflowWordSize))
                                            : static_cast<uvlInt>(raw);
  return static_cast<vlInt>(BaseHeaderSize + 4 * bodySlotsFor(slots) +
                            (raw == OverflowSlotsMarker ? OverflowWordSize : 0));
}
constexpr vlInt smallObjectBytesForSlots(vlInt n) {
  return n < 2 ? 16 : BaseHeaderSize + 4 * ((n + 1) & ~1);
}
// Bytes of an object of n slots by the allocation rule: the overflow form
// from 255 slots on.
constexpr vlInt objectBytesForSlots(vlInt n) {
  return n >= OverflowSlotsMarker ? OverflowWordSize + BaseHeaderSize + 4 * ((n + 1) & ~1)
                                  : smallObjectBytesForSlots(n);
}
inline vlInt addressAfter(vlInt obj) {
  return obj + BaseHeaderSize + static_cast<vlInt>(4 * bodySlotsFor(static_cast<uvlInt>(numSlotsOf(obj))));
}
// Where an object's storage begins: its overflow word if it has one.
inline vlInt startOfObject(vlInt obj) {
  return rawNumSlotsOf(obj) == OverflowSlotsMarker ? obj - OverflowWordSize : obj;
}
// The object whose storage begins at address (skipping an overflow word).
inline vlInt objectStartingAt(vlInt address) {
  return byteAt(address + 7) == OverflowSlotsMarker ? address + OverflowWordSize : address;
}
// The next object, or limit when the walk is over.
inline vlInt objectAfterlimit(vlInt obj, vlInt limit) {
  vlInt after = addressAfter(obj);
  if (static_cast<uvlInt>(after) >= static_cast<uvlInt>(limit)) return limit;
  return objectStartingAt(after);
}
vlInt noInlineObjectAfterlimit(vlInt obj, vlInt limit);

// ---- Format predicates ---------------------------------------------------------------

inline vlInt arrayFormat() { return ArrayFormat; }
inline vlInt nonIndexablePointerFormat() { return NonIndexablePointerFormat; }
inline bool isPointersNonImm(vlInt obj) { return formatOf(obj) <= EphemeronFormat; }
inline bool isPointers(vlInt oop) { return isNonImmediate(oop) && isPointersNonImm(oop); }
inline bool isWords(vlInt oop) { return isNonImmediate(oop) && formatOf(oop) == FirstLongFormat; }
inline bool isBytes(vlInt oop) { return isNonImmediate(oop) && formatOf(oop) >= FirstByteFormat; }
inline bool isWordsOrBytesNonImm(vlInt obj) {
  vlInt f = formatOf(obj);
  return f >= SixtyFourBitIndexableFormat && f < FirstCompiledMethodFormat;
}
inline bool isWordsOrBytes(vlInt oop) { return isNonImmediate(oop) && isWordsOrBytesNonImm(oop); }
inline bool isArrayNonImm(vlInt obj) { return formatOf(obj) == ArrayFormat; }
inline bool isArray(vlInt oop) { return isNonImmediate(oop) && isArrayNonImm(oop); }
inline bool isWeak(vlInt oop) { return isNonImmediate(oop) && formatOf(oop) == WeakArrayFormat; }
inline bool isIndexable(vlInt obj) {
  vlInt f = formatOf(obj);
  return (f >= ArrayFormat && f <= WeakArrayFormat) || f >= SixtyFourBitIndexableFormat;
}
constexpr bool isFixedSizePointerFormat(vlInt format) {
  return format == EmptyFormat || format == NonIndexablePointerFormat || format == EphemeronFormat;
}
inline bool isCompiledMethod(vlInt obj) { return formatOf(obj) >= FirstCompiledMethodFormat; }
inline bool isOopCompiledMethod(vlInt oop) { return isNonImmediate(oop) && isCompiledMethod(oop); }
inline bool isFloatObject(vlInt oop) { return isNonImmediate(oop) && classIndexOf(oop) == FloatClassIndex; }
inline bool isLargeNegativeIntegerObject(vlInt oop) {
  return isNonImmediate(oop) && classIndexOf(oop) == LargeNegativeIntegerClassIndex;
}
inline bool isLargePositiveIntegerObject(vlInt oop) {
  return isNonImmediate(oop) && classIndexOf(oop) == LargePositiveIntegerClassIndex;
}
inline bool isLargeIntegerObject(vlInt oop) {
  // 32 and 33 differ only in bit 0.
  return isNonImmediate(oop) && (classIndexOf(oop) & ~1) == LargeNegativeIntegerClassIndex;
}
inline bool isKindOfInteger(vlInt oop) { return isIntegerObject(oop) || isLargeIntegerObject(oop); }

// ---- Element counts ------------------------------------------------------------------

// Element count of an object with the given format, by the format table.
inline vlInt lengthOfformat(vlInt obj, vlInt format) {
  vlInt slots = numSlotsOf(obj);
  if (format <= EphemeronFormat) return slots;
  if (format >= FirstByteFormat) return 4 * slots - (format & 7);
  if (format >= FirstShortFormat) return 2 * slots - (format & 3);
  if (format >= FirstLongFormat) return slots - (format & 1);
  if (format == SixtyFourBitIndexableFormat) return slots >> 1;
  return 0;  // 6, 7 (forwarder), 8
}
inline vlInt lengthOf(vlInt obj) { return lengthOfformat(obj, formatOf(obj)); }
inline vlInt slotSizeOf(vlInt oop) { return isImmediate(oop) ? 0 : lengthOf(oop); }
// 4 x slot count less the unused trailing bytes that formats 10-31 record.
inline vlInt numBytesOf(vlInt obj) {
  vlInt format = formatOf(obj);
  vlInt bytes = 4 * numSlotsOf(obj);
  if (format >= FirstByteFormat) return bytes - (format & 7);
  if (format >= FirstShortFormat) return bytes - 2 * (format & 3);
  if (format >= FirstLongFormat) return bytes - 4 * (format & 1);
  return bytes;
}
inline vlInt byteSizeOf(vlInt oop) { return isImmediate(oop) ? 0 : numBytesOf(oop); }

// ---- Slot access (no bounds checks) ---------------------------------------------------

inline vlInt firstFixedField(vlInt obj) { return obj + BaseHeaderSize; }
// The raw slot accessors stay inside the object's body (its slots and the
// padding slot that rounds the body to an even count).
inline vlInt fetchPointerofObject(vlInt index, vlInt obj) {
  vlAssert(index >= 0 && static_cast<uvlInt>(index) < bodySlotsFor(static_cast<uvlInt>(numSlotsOf(obj))));
  return longAt(obj + BaseHeaderSize + 4 * index);
}
inline vlInt fetchByteofObject(vlInt index, vlInt obj) { return byteAt(obj + BaseHeaderSize + index); }
inline vlInt fetchLong32ofObject(vlInt index, vlInt obj) { return longAt(obj + BaseHeaderSize + 4 * index); }
inline vlInt obsoleteDontUseThisFetchWordofObject(vlInt index, vlInt obj) { return fetchLong32ofObject(index, obj); }
inline vlInt storePointerUncheckedofObjectwithValue(vlInt index, vlInt obj, vlInt value) {
  vlAssert(index >= 0 && static_cast<uvlInt>(index) < bodySlotsFor(static_cast<uvlInt>(numSlotsOf(obj))));
  return longAtput(obj + BaseHeaderSize + 4 * index, value);
}
inline vlInt storeLong32ofObjectwithValue(vlInt index, vlInt obj, vlInt value) {
  return longAtput(obj + BaseHeaderSize + 4 * index, value);
}
inline vlInt storeByteofObjectwithValue(vlInt index, vlInt obj, vlInt value) {
  return byteAtput(obj + BaseHeaderSize + index, value);
}

// ---- Pointer slots ----------------------------------------------------------------

inline bool isMethodContextObject(vlInt oop) { return isNonImmediate(oop) && classIndexOf(oop) == MethodContextClassIndex; }

// A compiled method's header: slot 0 when it is a SmallInteger, else the
// header moved into the machine-code method record that slot 0 points to. A
// method just allocated still has 0 there, which no record has as its
// address: it reads as a header of no literals.
inline vlInt methodHeaderOfMaybeJexed(vlInt method) {
  vlInt header = fetchPointerofObject(0, method);
  return isIntegerObject(header) || header == 0 ? header : longAt(header + JexMethodHeaderFieldOffset);
}
inline vlInt literalCountOfHeader(vlInt header) { return integerValueOf(header) & 0x7FFF; }
inline vlInt contextStackPointerOf(vlInt context) {
  vlInt sp = fetchPointerofObject(StackPointerIndex, context);
  return isIntegerObject(sp) ? integerValueOf(sp) : 0;
}

// The number of leading slots that hold object pointers.
inline vlInt numPointerSlotsOf(vlInt obj) {
  vlInt format = formatOf(obj);
  if (format <= EphemeronFormat) {
    if (format == IndexablePointerFormat && classIndexOf(obj) == MethodContextClassIndex)
      return CtxtTempFrameStart + contextStackPointerOf(obj);
    return numSlotsOf(obj);
  }
  if (format >= FirstCompiledMethodFormat) return 1 + literalCountOfHeader(methodHeaderOfMaybeJexed(obj));
  return format == ForwardedFormat ? 1 : 0;
}
// Byte offset from the object's address of its last pointer slot (0 for
// formats 6-23, forwarders included).
inline vlInt lastPointerOf(vlInt obj) {
  vlInt format = formatOf(obj);
  if (format <= EphemeronFormat) {
    if (format == IndexablePointerFormat && classIndexOf(obj) == MethodContextClassIndex)
      return 28 + 4 * contextStackPointerOf(obj);
    return 4 + 4 * numSlotsOf(obj);
  }
  if (format >= FirstCompiledMethodFormat) return 8 + 4 * literalCountOfHeader(methodHeaderOfMaybeJexed(obj));
  return 0;
}

// ---- Special objects --------------------------------------------------------------

// Slot index of the special objects array, or 0 beyond its end.
inline vlInt maybeSplObj(vlInt index) {
  return index < numSlotsOf(specialObjectsOop) ? splObj(index) : 0;
}

// ---- Class table --------------------------------------------------------------------

inline vlInt classTableRootObj() { return hiddenRootsObj; }
inline vlInt classTablePageSize() { return ClassTablePageSize; }
inline vlInt classTableMinorIndexMask() { return ClassTableMinorIndexMask; }

// The page holding class index i, or nil when it does not exist.
inline vlInt classTablePageFor(vlInt index) {
  return fetchPointerofObject(index >> ClassTableMajorIndexShift, hiddenRootsObj);
}
// The entry, or 0 when its page is missing.
inline vlInt classAtIndex(vlInt index) {
  vlInt page = classTablePageFor(index);
  return page == nilObj ? 0 : fetchPointerofObject(index & ClassTableMinorIndexMask, page);
}
// The entry, or nil when its page is missing.
inline vlInt classOrNilAtIndex(vlInt index) {
  vlInt page = classTablePageFor(index);
  return page == nilObj ? nilObj : fetchPointerofObject(index & ClassTableMinorIndexMask, page);
}
inline vlInt fetchClassOfNonImm(vlInt obj) {
  vlInt index = classIndexOf(obj);
  if (index == SelfClassIndex) return obj;
  if (index == ForwarderClassIndex) return nilObj;
  return classOrNilAtIndex(index);
}
// An immediate's class is entry (oop & 3) of page 0: 1 and 3 hold
// SmallInteger, 2 holds Character.
inline vlInt fetchClassOf(vlInt oop) {
  vlInt tag = oop & 3;
  return tag ? fetchPointerofObject(tag, classTableFirstPage) : fetchClassOfNonImm(oop);
}
inline vlInt classLargeNegativeInteger() {
  return fetchPointerofObject(LargeNegativeIntegerClassIndex, classTableFirstPage);
}
inline vlInt classLargePositiveInteger() {
  return fetchPointerofObject(LargePositiveIntegerClassIndex, classTableFirstPage);
}

// ---- The class format word ------------------------------------------------------------

inline vlInt formatOfClass(vlInt cls) { return fetchPointerofObject(ClassFormatIndex, cls) >> 1; }
inline vlInt instSpecOfClassFormat(vlInt classFormat) { return (classFormat >> InstSpecShift) & InstSpecMask; }
inline vlInt fixedFieldsOfClassFormat(vlInt classFormat) { return classFormat & FixedFieldsOfClassFormatMask; }
inline vlInt fixedFieldsOfClassFormatMask() { return FixedFieldsOfClassFormatMask; }
inline vlInt instanceSizeOf(vlInt cls) { return formatOfClass(cls) & FixedFieldsOfClassFormatMask; }
inline bool isImmediateClass(vlInt cls) { return instSpecOfClassFormat(formatOfClass(cls)) == ForwardedFormat; }

// Address of the first indexable element, or 0 for formats without one.
inline vlInt firstIndexableField(vlInt obj) {
  vlInt format = formatOf(obj);
  if (format == ArrayFormat || (format >= SixtyFourBitIndexableFormat && format < FirstCompiledMethodFormat))
    return obj + BaseHeaderSize;
  if (format == IndexablePointerFormat || format == WeakArrayFormat) {
    // The class's fixed-field count, bounded by the object's own slots.
    const vlInt fixed = instanceSizeOf(fetchClassOfNonImm(obj));
    const vlInt slots = numSlotsOf(obj);
    return obj + BaseHeaderSize + 4 * (fixed < slots ? fixed : slots);
  }
  return 0;
}

}  // extern "C"
