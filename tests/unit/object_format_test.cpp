// Object format: immediates, header fields, the size and walking rules, element
// counts, pointer slots and the class-table lookups, on objects laid out by
// hand in a static arena (low addresses, as the heap has).
#include "vm/memory/object_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Places objects in a static arena by writing their headers directly, then reads them back through
// the object-format accessors and compares the results with worked numbers. A Layout hands out
// addresses from the arena's start, and the class-table tests also point globals such as nilObj
// and hiddenRootsObj at objects laid out there. The arena is shared: a new Layout starts at the
// base again and overwrites earlier objects, so addresses from an older Layout go stale. Only
// headers are written on allocation, so a test must fill a slot before relying on its contents.
alignas(8) uint8_t arena[1 << 20];

// Object addresses are 32-bit values here, so the arena has to be linked at an address that
// survives this narrowing. The 8-byte alignment of the arena keeps the low three bits of the base
// clear, as an object address needs.
vlInt arenaBase() { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(arena)); }

// Lays out objects one after another in the arena, each with the overflow
// form from 255 slots on, exactly as the allocators do.
struct Layout {
  vlInt next = arenaBase();
  // The answer is the address of the header, not of the storage: with an overflow word the two
  // differ by 8. The next free address comes from addressAfter, one of the functions under test,
  // so the header must be written before it is called. Nothing checks for the end of the arena, so
  // callers must keep their total within 1 MiB.
  vlInt add(vlInt slots, vlInt format, vlInt classIndex) {
    vlInt obj = next;
    if (slots >= OverflowSlotsMarker) {
      // The overflow word comes first in memory, with the marker in its high half and the true
      // slot count in its low half. For 300 slots the low half is 300 and the header behind it
      // says 255.
      long64Atput(obj, (static_cast<uvlLong>(OverflowWordHigh) << 32) | static_cast<uvlInt>(slots));
      obj += 8;
    }
    // The header's slot count is a single byte, so 255 is not a size but the sign that the real
    // count stands in the word before.
    long64Atput(obj, headerForSlotsformatclassIndex(slots < 255 ? slots : 255, format, classIndex));
    next = addressAfter(obj);
    return obj;
  }
};

TEST(ObjectFormat, SizeRulesBySlotCount) {
  struct Row {
    vlInt bytes;  // total storage, overflow word included
    vlInt slots;
    bool overflow;
  };
  // Storage is 8 header bytes plus 4 per slot, with room for at least two slots, rounded up to 8,
  // plus 8 for an overflow word. Three slots give 8 + 12 = 20, so 24. 254 slots give exactly 1024.
  // 255 slots give 8 + 1020 = 1028, rounded to 1032, and 1040 with the overflow word, the same as
  // for 256.
  const Row rows[] = {
      {16, 0, false},       {16, 1, false},        {16, 2, false},
      {24, 3, false},       {1024, 254, false},    {1040, 255, true},
      {1040, 256, true},    {1048, 257, true},     {262160, 65535, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slots);
    Layout layout;
    // Taken before add, which moves next past the new object. This is the start of the storage,
    // which startOfObject must find again from the header address.
    vlInt chunkStart = layout.next;
    vlInt obj = layout.add(row.slots, NonIndexablePointerFormat, 40);
    EXPECT_EQ(row.overflow ? chunkStart + 8 : chunkStart, obj);
    EXPECT_EQ(row.overflow ? 255 : row.slots, rawNumSlotsOf(obj));
    EXPECT_EQ(row.slots, numSlotsOf(obj));
    EXPECT_EQ(row.bytes, bytesInObject(obj));
    EXPECT_EQ(chunkStart + row.bytes, addressAfter(obj));
    EXPECT_EQ(chunkStart, startOfObject(obj));
    EXPECT_EQ(row.bytes, objectBytesForSlots(row.slots));
    if (!row.overflow) {
      EXPECT_EQ(row.bytes, smallObjectBytesForSlots(row.slots));
    }
    EXPECT_EQ(0, row.bytes % 8);
  }
}

TEST(ObjectFormat, ShortObjectInOverflowFormReadsTheSame) {
  // Answers built in place may carry an overflow word with fewer than 255 slots.
  vlInt chunk = arenaBase();
  // Written by hand because Layout would give three slots the short form.
  long64Atput(chunk, (static_cast<uvlLong>(OverflowWordHigh) << 32) | 3);
  vlInt obj = chunk + 8;
  long64Atput(obj, headerForSlotsformatclassIndex(255, ArrayFormat, ArrayClassIndex));
  EXPECT_EQ(3, numSlotsOf(obj));
  // 8 for the overflow word, 8 for the header and 12 for the slots, rounded up to 16. The overflow
  // word counts because the header says 255, whatever the real slot count is.
  EXPECT_EQ(32, bytesInObject(obj));
  EXPECT_EQ(chunk + 32, addressAfter(obj));
  EXPECT_EQ(obj, objectStartingAt(chunk));
}

TEST(ObjectFormat, WalkStepsOverOverflowWordsAndEndsAtTheLimit) {
  Layout layout;
  // Elements of a braced list are evaluated from left to right, so the vector holds the objects in
  // address order, the order the walk must answer. The sizes alternate between short and overflow
  // form to cover steps into and out of both.
  std::vector<vlInt> objects = {
      layout.add(0, EmptyFormat, 40),   layout.add(300, ArrayFormat, ArrayClassIndex),
      layout.add(3, 16, 41),            layout.add(255, FirstLongFormat, 42),
      layout.add(1, ArrayFormat, 51),
  };
  vlInt limit = layout.next;
  std::vector<vlInt> walked;
  // The loop ends only when the answer equals limit exactly, so objectAfterlimit has to answer
  // limit itself once nothing follows. The first object also goes through objectStartingAt, since
  // the storage might begin with an overflow word.
  for (vlInt obj = objectStartingAt(arenaBase()); obj != limit; obj = objectAfterlimit(obj, limit))
    walked.push_back(obj);
  EXPECT_EQ(objects, walked);
  EXPECT_EQ(objects[1], objects[0] + 16 + 8);  // landed on the header, 8 bytes in
  EXPECT_EQ(limit, noInlineObjectAfterlimit(objects.back(), limit));
  // A limit inside the next object ends the walk too.
  EXPECT_EQ(objects[2], objectAfterlimit(objects[1], objects[2] + 8));
  // This limit lies 8 bytes before the end of objects[1]. The following address is already past
  // it, so the limit is answered and not an address beyond it.
  EXPECT_EQ(objects[2] - 8, objectAfterlimit(objects[1], objects[2] - 8));
}

TEST(ObjectFormat, ElementCountsByFormat) {
  struct Row {
    vlInt elements;   // lengthOf
    vlInt byteSize;   // byteSizeOf / numBytesOf
    vlInt slots;
    vlInt format;
  };
  // The low bits of a non-pointer format count the unused elements at the end of the last slots.
  // Elements are slots - (format & 1) for 10 and 11, 2 * slots - (format & 3) for 12 to 15, and 4
  // * slots - (format & 7) from 16 on. Format 13 with 2 slots gives 4 - 1 = 3 elements and 6
  // bytes; format 31 with 2 slots gives 8 - 7 = 1 byte.
  const Row rows[] = {
      // pointers: the whole slot count
      {0, 0, 0, EmptyFormat},  {4, 16, 4, NonIndexablePointerFormat}, {7, 28, 7, ArrayFormat},
      {9, 36, 9, IndexablePointerFormat}, {3, 12, 3, WeakArrayFormat}, {2, 8, 2, EphemeronFormat},
      // unused formats and forwarders have no elements
      {0, 8, 2, 6}, {0, 4, 1, ForwardedFormat}, {0, 8, 2, 8},
      // 64-bit: two slots each
      {3, 24, 6, 9}, {0, 0, 0, 9},
      // 32-bit: a 3-element object has 3 slots and format 10
      {3, 12, 3, 10}, {2, 8, 3, 11}, {255, 1020, 255, 10},
      // 16-bit: 3 elements take 2 slots and format 13
      {3, 6, 2, 13}, {4, 8, 2, 12}, {1, 2, 1, 13}, {1, 2, 2, 15},
      // bytes: 5 bytes take 2 slots and format 19 (3 unused)
      {5, 5, 2, 19}, {8, 8, 2, 16}, {1, 1, 1, 19}, {0, 0, 0, 16}, {1021, 1021, 256, 19},
      // compiled methods count bytes like byte objects
      {10, 10, 3, 26}, {12, 12, 3, 24}, {1, 1, 2, 31},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "slots " << row.slots << " format " << row.format);
    Layout layout;
    vlInt obj = layout.add(row.slots, row.format, 45);
    EXPECT_EQ(row.elements, lengthOf(obj));
    EXPECT_EQ(row.elements, lengthOfformat(obj, row.format));
    EXPECT_EQ(row.elements, slotSizeOf(obj));
    EXPECT_EQ(row.byteSize, numBytesOf(obj));
    EXPECT_EQ(row.byteSize, byteSizeOf(obj));
  }
  // Immediates have no header to read, so both sizes must be answered as 0 from the tag alone.
  EXPECT_EQ(0, slotSizeOf(integerObjectOf(7)));
  EXPECT_EQ(0, byteSizeOf(characterObjectOf(65)));
}

// Asks Python for the tagged encodings at the edges of the 31- and 30-bit
// ranges and checks every accessor against them.
TEST(ObjectFormat, ImmediatesAgreeWithPythonIntegers) {
  // Integers are encoded as v * 2 + 1 and characters as c * 4 + 2, both modulo 2^32. For example
  // -2^30 becomes 0x80000001 and 65 becomes 262. Values out of range carry a 0 in the last column,
  // which is only a filler to keep four fields per row.
  const char* script =
      "vs=[-2**31,-2**31+1,-2**30-1,-2**30,-2**30+1,-2,-1,0,1,2,2**29,2**30-2,2**30-1,2**30,2**30+1,2**31-1]\n"
      "for v in vs:\n"
      "  fits = -2**30 <= v < 2**30\n"
      "  enc = (v*2+1) % 2**32 if fits else 0\n"
      "  print('i', v, int(fits), enc)\n"
      "for c in [0,1,65,0x10FFFF,2**30-1,2**30,2**31,2**32-1]:\n"
      "  ok = c < 2**30\n"
      "  print('c', c, int(ok), (c*4+2) % 2**32 if ok else 0)\n";
  // The script is passed inside double quotes, so it may contain only single quotes and nothing
  // that the shell expands there. Its line breaks are kept and separate the Python statements.
  std::string command = std::string(ZERVAW_PYTHON) + " -c \"" + script + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  char kind;
  long long value;
  int fits;
  unsigned long long encoded;
  int rowsRead = 0;
  while (fscanf(pipe, " %c %lld %d %llu", &kind, &value, &fits, &encoded) == 4) {
    ++rowsRead;
    SCOPED_TRACE(testing::Message() << kind << " " << value);
    if (kind == 'i') {
      vlInt v = static_cast<vlInt>(value);
      EXPECT_EQ(fits != 0, isIntegerValue(v));
      // Only the range check has a meaning for such a value; there is no encoding to compare.
      if (!fits) continue;
      vlInt oop = integerObjectOf(v);
      EXPECT_EQ(static_cast<uvlInt>(encoded), static_cast<uvlInt>(oop));
      EXPECT_TRUE(isIntegerObject(oop));
      EXPECT_TRUE(isImmediate(oop));
      EXPECT_FALSE(isCharacterObject(oop));
      EXPECT_EQ(v, integerValueOf(oop));
    } else {
      // Codes such as 2^31 and 2^32 - 1 do not fit a signed 32-bit value. Going through the
      // unsigned type keeps their bits, so they arrive as negative numbers that isCharacterValue
      // must refuse.
      vlInt code = static_cast<vlInt>(static_cast<uvlInt>(value));
      EXPECT_EQ(fits != 0, isCharacterValue(code));
      if (!fits) continue;
      vlInt oop = characterObjectOf(code);
      EXPECT_EQ(static_cast<uvlInt>(encoded), static_cast<uvlInt>(oop));
      EXPECT_EQ(oop, characterForAscii(code));
      EXPECT_TRUE(isCharacterObject(oop));
      EXPECT_FALSE(isIntegerObject(oop));
      EXPECT_TRUE(isImmediate(oop));
      EXPECT_EQ(code, characterValueOf(oop));
    }
  }
  EXPECT_EQ(0, pclose(pipe));
  // 16 integers and 8 characters. The read loop stops silently at the first row it cannot parse,
  // so without this count a missing or broken script output would pass with few or no checks made.
  EXPECT_EQ(24, rowsRead);
  EXPECT_EQ(0xFFFFFFFFu, static_cast<uvlInt>(integerObjectOf(-1)));
  EXPECT_TRUE(isNonImmediate(arenaBase()));
}

TEST(ObjectFormat, HeaderFieldsSitWhereTheLayoutSays) {
  // The slot count 10 is the top byte, format 2 sits at bit 24 of the low word, and class index 51
  // is 0x33 in its low 22 bits.
  EXPECT_EQ(0x0A00000000000000ull | 0x02000033ull, headerForSlotsformatclassIndex(10, 2, 51));
  Layout layout;
  // The class index has all 22 bits set, so a format or class accessor with a wrong mask or shift
  // would show at once.
  vlInt obj = layout.add(3, 12, 0x3FFFFF);
  EXPECT_EQ(0x3FFFFF, classIndexOf(obj));
  EXPECT_EQ(12, formatOf(obj));
  EXPECT_EQ(3, byteAt(obj + 7));
  setRawHashBitsOfto(obj, 0x7ABCDEF);  // only the low 22 bits land
  EXPECT_EQ(0x2BCDEF, rawHashBitsOf(obj));
  // The hash shares its word with the slot count in the top byte. The bits cut from 0x7ABCDEF
  // would have run into that byte.
  EXPECT_EQ(3, numSlotsOf(obj));
  setIsMarkedOfto(obj, true);
  // Slot count 3 in the top byte, the mark at bit 23, and the hash 0x2BCDEF below it: 0x2BCDEF +
  // 0x800000 = 0xABCDEF.
  EXPECT_EQ(0x03ABCDEFu, headerWord1(obj));
  EXPECT_TRUE(isMarked(obj));

  struct Bit {
    uvlInt mask;
    void (*set)(vlInt, bool);
    bool (*get)(vlInt);
  };
  const Bit bits[] = {
      {1u << 29, setIsRememberedOfto, isRemembered},
      {1u << 30, setIsPinnedOfto, isPinned},
      {1u << 23, setIsImmutableOfto, isOopImmutable},
  };
  for (const Bit& bit : bits) {
    // The whole word is kept and compared after setting and after clearing, so a setter that
    // disturbs any neighbouring bit fails, not just one that misses its own.
    uvlInt before = headerWord0(obj);
    bit.set(obj, true);
    EXPECT_EQ(before | bit.mask, headerWord0(obj));
    EXPECT_TRUE(bit.get(obj));
    bit.set(obj, false);
    EXPECT_EQ(before, headerWord0(obj));
    EXPECT_FALSE(bit.get(obj));
  }
  EXPECT_TRUE(isOopMutable(obj));
  // Immediates count as immutable although they have no header bit to say so.
  EXPECT_TRUE(isOopImmutable(integerObjectOf(3)));
  EXPECT_FALSE(isOopMutable(characterObjectOf(3)));
  setIsPinnedOfto(obj, true);
  EXPECT_EQ(0, unpinObject(obj));
  EXPECT_FALSE(isPinned(obj));

  // Rewriting class and format keeps bits 22, 23 and 29-31, and word 1.
  longAtput(obj, static_cast<vlInt>(0xFFFFFFFFu));
  uvlInt word1 = headerWord1(obj);
  setClassIndexAndFormatOf(obj, ForwarderClassIndex, ForwardedFormat);
  // The first constant is the kept bits 22, 23 and 29 to 31 of the all-ones word. The second is
  // format 7 at bit 24 and class index 8.
  EXPECT_EQ(0xE0C00000u | 0x07000008u, headerWord0(obj));
  EXPECT_EQ(word1, headerWord1(obj));
  setClassIndexOfto(obj, 77);
  EXPECT_EQ(0xE0C00000u | 0x0700004Du, headerWord0(obj));
  setFormatOfto(obj, 31);
  EXPECT_EQ(0xFFC0004Du, headerWord0(obj));
}

TEST(ObjectFormat, FormatPredicates) {
  struct Row {
    vlInt format;
    bool pointers, words, bytes, wordsOrBytes, array, weak, indexable, compiledMethod;
  };
  // Compiled methods, 24 to 31, count as bytes but not as words-or-bytes, so the two answers
  // differ for them. Format 9 and the 16-bit format 12 are words-or-bytes without being either
  // words or bytes. Format 5 holds pointers but is not indexable, unlike 2, 3 and 4.
  const Row rows[] = {
      {0, true, false, false, false, false, false, false, false},
      {1, true, false, false, false, false, false, false, false},
      {2, true, false, false, false, true, false, true, false},
      {3, true, false, false, false, false, false, true, false},
      {4, true, false, false, false, false, true, true, false},
      {5, true, false, false, false, false, false, false, false},
      {7, false, false, false, false, false, false, false, false},
      {9, false, false, false, true, false, false, true, false},
      {10, false, true, false, true, false, false, true, false},
      {11, false, false, false, true, false, false, true, false},
      {12, false, false, false, true, false, false, true, false},
      {16, false, false, true, true, false, false, true, false},
      {23, false, false, true, true, false, false, true, false},
      {24, false, false, true, false, false, false, true, true},
      {31, false, false, true, false, false, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    Layout layout;
    vlInt obj = layout.add(2, row.format, 60);
    EXPECT_EQ(row.pointers, isPointers(obj));
    EXPECT_EQ(row.words, isWords(obj));
    EXPECT_EQ(row.bytes, isBytes(obj));
    EXPECT_EQ(row.wordsOrBytes, isWordsOrBytes(obj));
    EXPECT_EQ(row.wordsOrBytes, isWordsOrBytesNonImm(obj));
    EXPECT_EQ(row.array, isArray(obj));
    EXPECT_EQ(row.weak, isWeak(obj));
    EXPECT_EQ(row.indexable, isIndexable(obj));
    EXPECT_EQ(row.compiledMethod, isCompiledMethod(obj));
    EXPECT_EQ(row.compiledMethod, isOopCompiledMethod(obj));
    EXPECT_EQ(row.format == 0 || row.format == 1 || row.format == 5, isFixedSizePointerFormat(row.format));
  }
  // An immediate must be turned away by its tag before any header access, since its bits are not
  // an object address.
  for (vlInt oop : {integerObjectOf(0), integerObjectOf(-1), characterObjectOf(0)}) {
    EXPECT_FALSE(isPointers(oop) || isWords(oop) || isBytes(oop) || isWordsOrBytes(oop) || isArray(oop) ||
                 isWeak(oop) || isOopCompiledMethod(oop) || isFloatObject(oop) || isLargeIntegerObject(oop));
  }
  Layout layout;
  vlInt negative = layout.add(1, 16, 32), positive = layout.add(1, 16, 33), flt = layout.add(2, 10, 34);
  // Same format and size as the two large integers and only another class index, which shows that
  // the class index decides and not the shape.
  vlInt other = layout.add(1, 16, 35);
  EXPECT_TRUE(isLargeNegativeIntegerObject(negative) && !isLargePositiveIntegerObject(negative));
  EXPECT_TRUE(isLargePositiveIntegerObject(positive) && !isLargeNegativeIntegerObject(positive));
  EXPECT_TRUE(isLargeIntegerObject(negative) && isLargeIntegerObject(positive) && !isLargeIntegerObject(other));
  EXPECT_TRUE(isKindOfInteger(positive) && isKindOfInteger(integerObjectOf(5)) && !isKindOfInteger(flt));
  EXPECT_TRUE(isFloatObject(flt) && !isFloatObject(other));
  EXPECT_EQ(2, arrayFormat());
  EXPECT_EQ(1, nonIndexablePointerFormat());
}

TEST(ObjectFormat, SlotAccessIsLittleEndianAndUnchecked) {
  Layout layout;
  vlInt obj = layout.add(3, 10, 60);
  storeLong32ofObjectwithValue(1, obj, 0x44332211);
  EXPECT_EQ(0x44332211, fetchLong32ofObject(1, obj));
  EXPECT_EQ(0x44332211, obsoleteDontUseThisFetchWordofObject(1, obj));
  // Slots start 8 bytes after the header address and take 4 bytes each, so long 1 covers bytes 4
  // to 7. The lowest byte, 0x11, comes first.
  EXPECT_EQ(0x11, fetchByteofObject(4, obj));
  EXPECT_EQ(0x44, fetchByteofObject(7, obj));
  storeByteofObjectwithValue(8, obj, 0xFE);
  EXPECT_EQ(0xFE, fetchByteofObject(8, obj));
  // Byte 8 is the low byte of long 2. The other three bytes were never stored and may hold remains
  // of an earlier test, so they are masked off.
  EXPECT_EQ(0xFE, fetchLong32ofObject(2, obj) & 0xFF);
  EXPECT_EQ(obj + 8, firstFixedField(obj));
  EXPECT_EQ(77, storePointerUncheckedofObjectwithValue(0, obj, 77));
  EXPECT_EQ(77, fetchPointerofObject(0, obj));
}

// A small class table: hidden roots with page 0 and nil for every other page,
// a class whose format word says `fixed` fixed fields and instSpec `spec`.
struct ObjectFormatClassTable : testing::Test {
  Layout layout;
  vlInt smallIntegerClass = 0, characterClass = 0, pointClass = 0;
  // The order matters: nilObj must exist before it can fill the tables, and makeClass needs both
  // nilObj and classTableFirstPage. The globals set here are not restored afterwards; each test of
  // this fixture sets them anew.
  void SetUp() override {
    nilObj = layout.add(0, EmptyFormat, 40);
    hiddenRootsObj = layout.add(HiddenRootsSlots, ArrayFormat, 41);
    // Allocation leaves the slots as they were in the reused arena, so each entry has to be set to
    // nil explicitly for a lookup to see a missing page.
    for (vlInt i = 0; i < HiddenRootsSlots; i++) storePointerUncheckedofObjectwithValue(i, hiddenRootsObj, nilObj);
    classTableFirstPage = layout.add(ClassTablePageSize, ArrayFormat, ClassTablePageClassIndex);
    for (vlInt i = 0; i < ClassTablePageSize; i++)
      storePointerUncheckedofObjectwithValue(i, classTableFirstPage, nilObj);
    storePointerUncheckedofObjectwithValue(0, hiddenRootsObj, classTableFirstPage);
    smallIntegerClass = makeClass(1, 0, 7);
    characterClass = makeClass(2, 0, 7);
    pointClass = makeClass(40, 2, 1);
    // Immediates find their class by the low two tag bits. An integer's second bit is the lowest
    // bit of its value, so even values read entry 1 and odd ones entry 3: 2 is encoded as 5
    // (binary 101), 5 as 11 (binary 1011). Both entries must name the same class.
    storePointerUncheckedofObjectwithValue(3, classTableFirstPage, smallIntegerClass);
  }
  // The index must be below ClassTablePageSize, as entries go straight into page 0. The class
  // carries its own index as its hash. Calling this again with the same index replaces the table
  // entry but leaves the old class object in place.
  vlInt makeClass(vlInt index, vlInt fixed, vlInt spec) {
    vlInt cls = layout.add(3, NonIndexablePointerFormat, 42);
    storePointerUncheckedofObjectwithValue(0, cls, nilObj);
    storePointerUncheckedofObjectwithValue(1, cls, nilObj);
    // The format is stored as a tagged integer with the fixed field count in the low 16 bits and
    // instSpec above them. For pointClass, 2 fixed fields and instSpec 1 give 0x10002 before
    // tagging.
    storePointerUncheckedofObjectwithValue(2, cls, integerObjectOf((spec << 16) | fixed));
    setRawHashBitsOfto(cls, index);
    storePointerUncheckedofObjectwithValue(index, classTableFirstPage, cls);
    return cls;
  }
};

TEST_F(ObjectFormatClassTable, ClassOfImmediatesAndObjects) {
  EXPECT_EQ(smallIntegerClass, fetchClassOf(integerObjectOf(5)));
  EXPECT_EQ(smallIntegerClass, fetchClassOf(integerObjectOf(-1)));  // 0xFFFFFFFF reads entry 3
  EXPECT_EQ(characterClass, fetchClassOf(characterObjectOf(97)));
  vlInt point = layout.add(2, NonIndexablePointerFormat, 40);
  EXPECT_EQ(pointClass, fetchClassOf(point));
  vlInt forwarder = layout.add(1, ForwardedFormat, ForwarderClassIndex);
  // The forwarder's class index leads to an entry of page 0 that was never filled, so nil comes
  // back.
  EXPECT_EQ(nilObj, fetchClassOfNonImm(forwarder));
  // With this class index the object itself is the answer, and the table entry plays no part.
  vlInt ownClass = layout.add(3, NonIndexablePointerFormat, SelfClassIndex);
  EXPECT_EQ(ownClass, fetchClassOfNonImm(ownClass));
  // With 1024 entries to a page, index 5000 is entry 904 of page 4, whose slot in the hidden roots
  // is nil.
  vlInt onMissingPage = layout.add(0, EmptyFormat, 5000);
  EXPECT_EQ(nilObj, fetchClassOf(onMissingPage));
  // A missing page gives 0 here but nilObj from classOrNilAtIndex, so callers of the two must test
  // for different values.
  EXPECT_EQ(0, classAtIndex(5000));
  EXPECT_EQ(nilObj, classOrNilAtIndex(5000));
  EXPECT_EQ(nilObj, classOrNilAtIndex(41));  // page exists, entry empty
  EXPECT_EQ(pointClass, classAtIndex(40));
  EXPECT_EQ(hiddenRootsObj, classTableRootObj());
  EXPECT_EQ(1024, classTablePageSize());
  EXPECT_EQ(1023, classTableMinorIndexMask());
}

TEST_F(ObjectFormatClassTable, ClassFormatWord) {
  vlInt cls = makeClass(44, 0x1234, 3);
  EXPECT_EQ((3 << 16) | 0x1234, formatOfClass(cls));
  EXPECT_EQ(3, instSpecOfClassFormat(formatOfClass(cls)));
  EXPECT_EQ(0x1234, fixedFieldsOfClassFormat(formatOfClass(cls)));
  EXPECT_EQ(0x1234, instanceSizeOf(cls));
  EXPECT_EQ(0xFFFF, fixedFieldsOfClassFormatMask());
  EXPECT_FALSE(isImmediateClass(cls));
  EXPECT_TRUE(isImmediateClass(smallIntegerClass));
}

TEST_F(ObjectFormatClassTable, PointerSlotsAndFirstIndexableField) {
  // The returned classes are not needed; the rows below reach them through class indexes 45 and
  // 46, which firstIndexableField looks up for the number of fixed fields.
  vlInt fixedIndexable = makeClass(45, 2, 3);
  vlInt weakClass = makeClass(46, 1, 4);
  (void)fixedIndexable;
  (void)weakClass;
  vlInt context = layout.add(20, IndexablePointerFormat, MethodContextClassIndex);
  // Slot 2 is the context's stack pointer. Only the 6 fixed slots and the 3 stack entries it
  // covers count as pointers, 9 of the 20 slots. When it holds no integer, just the 6 fixed slots
  // count.
  storePointerUncheckedofObjectwithValue(2, context, integerObjectOf(3));
  vlInt widowedSp = layout.add(20, IndexablePointerFormat, MethodContextClassIndex);
  storePointerUncheckedofObjectwithValue(2, widowedSp, nilObj);
  vlInt method = layout.add(8, 26, 47);
  // The bit at 24 lies outside the literal count and must be masked off. The header slot plus 5
  // literals make 6 pointer slots; the remaining 2 slots hold bytes.
  storePointerUncheckedofObjectwithValue(0, method, integerObjectOf((1 << 24) | 5));  // 5 literals
  // A method with machine code: slot 0 points to its record, which holds the header.
  vlInt record = layout.add(6, 10, JexMethodClassIndex);
  // The extra bit 0x8000 must not be taken as part of the count, so the method has 1 + 9 = 10
  // pointer slots. Its own slot 0 is not an integer, and reading a count from it directly would
  // give nonsense.
  longAtput(record + JexMethodHeaderFieldOffset, integerObjectOf(0x8000 | 9));  // 9 literals
  vlInt jexed = layout.add(12, 24, 47);
  storePointerUncheckedofObjectwithValue(0, jexed, record);

  struct Row {
    const char* what;
    vlInt obj;
    vlInt pointerSlots, lastPointer, firstIndexable;  // firstIndexable relative to obj, -1 for 0
  };
  // lastPointer is the byte offset of the last pointer slot, 4 * pointerSlots + 4, which falls to
  // 4 when there are none; the forwarder answers 0 instead. The first indexable field is 8 + 4 *
  // fixed fields: 16 for class 45 with two, 12 for class 46 with one.
  const Row rows[] = {
      {"empty", layout.add(0, 0, 40), 0, 4, -1},
      {"fixed pointers", layout.add(5, 1, 40), 5, 24, -1},
      {"array", layout.add(7, 2, 51), 7, 32, 8},
      {"fixed and indexable", layout.add(6, 3, 45), 6, 28, 16},
      {"context", context, 9, 40, 8 + 4 * 0},
      {"context, sp not an integer", widowedSp, 6, 28, 8},
      {"weak", layout.add(4, 4, 46), 4, 20, 12},
      {"ephemeron", layout.add(3, 5, 40), 3, 16, -1},
      {"forwarder", layout.add(1, 7, 8), 1, 0, -1},
      {"64-bit", layout.add(4, 9, 60), 0, 0, 8},
      {"words", layout.add(4, 10, 60), 0, 0, 8},
      {"shorts", layout.add(4, 13, 60), 0, 0, 8},
      {"bytes", layout.add(4, 23, 60), 0, 0, 8},
      {"method", method, 6, 28, -1},
      {"method with machine code", jexed, 10, 44, -1},
  };
  // The context's class (36) is not in this table; give it 0 fixed fields so
  // that firstIndexableField reads a real class.
  makeClass(MethodContextClassIndex, 0, 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.pointerSlots, numPointerSlotsOf(row.obj));
    EXPECT_EQ(row.lastPointer, lastPointerOf(row.obj));
    EXPECT_EQ(row.firstIndexable < 0 ? 0 : row.obj + row.firstIndexable, firstIndexableField(row.obj));
  }
}

TEST_F(ObjectFormatClassTable, MaybeSplObjAndLargeIntegerClasses) {
  specialObjectsOop = layout.add(60, ArrayFormat, 51);
  for (vlInt i = 0; i < 60; i++) storePointerUncheckedofObjectwithValue(i, specialObjectsOop, integerObjectOf(i));
  EXPECT_EQ(integerObjectOf(59), maybeSplObj(59));
  // Index 60 is one past the last slot of the 60-slot array, so 0 is answered and nothing is read.
  EXPECT_EQ(0, maybeSplObj(60));
  vlInt large = makeClass(LargePositiveIntegerClassIndex, 0, 16);
  vlInt negative = makeClass(LargeNegativeIntegerClassIndex, 0, 16);
  EXPECT_EQ(large, classLargePositiveInteger());
  EXPECT_EQ(negative, classLargeNegativeInteger());
}

// The inverse of an odd number modulo 2^32 (Newton's iteration).
uvlInt inverseOf(uvlInt a) {
  // For an odd a, a * a is 1 modulo 8, so a itself is an inverse correct in its low 3 bits. Each
  // round doubles that: 6, 12, 24, 48, which covers all 32 bits. An even a has no inverse, and the
  // result would be meaningless.
  uvlInt x = a;
  for (int i = 0; i < 5; i++) x *= 2 - a * x;
  return x;
}

TEST(ObjectFormat, HashGeneratorSkipsZeroHashes) {
  // Find a state whose next trial has zero low 22 bits, and start just before it.
  uvlInt bad = 1;
  while ((((bad >> 4) + bad) & HashMask) != 0) bad++;
  // The generator multiplies its state by 16807 modulo 2^32, so this start makes its next state
  // exactly bad. The search stops at 3947581, where 246723 + 3947581 = 4194304 = 2^22 has only
  // zeros in the low 22 bits.
  lastHash = bad * inverseOf(16807);
  vlInt hash = newObjectHash();
  uvlInt expectedState = bad * 16807u;
  EXPECT_EQ(expectedState, lastHash);  // one step past the rejected state
  // The answer is the full 32-bit sum, not cut to the hash width, so users have to mask it
  // themselves.
  EXPECT_EQ(static_cast<vlInt>((expectedState >> 4) + expectedState), hash);
  EXPECT_NE(0, hash & static_cast<vlInt>(HashMask));

  for (uvlInt seed : {1u, 0x7FFFFFFFu, 0xDEADBEEFu}) {
    lastHash = seed;
    for (int i = 0; i < 10000; i++) {
      uvlInt before = lastHash;
      vlInt h = newObjectHash();
      ASSERT_NE(0, h & static_cast<vlInt>(HashMask));
      // Every call must move the state on, or later objects would all get the same hash.
      ASSERT_NE(before, lastHash);
    }
  }
}

TEST(ObjectFormat, HashGeneratorRecoversFromAZeroState) {
  // A zero state would multiply to zero forever; it is replaced by a seed.
  lastHash = 0;
  vlInt first = newObjectHash();
  EXPECT_NE(0, first & static_cast<vlInt>(HashMask));
  EXPECT_NE(0u, lastHash);
  lastHash = 0;
  EXPECT_EQ(first, newObjectHash());  // the seed is fixed: runs are repeatable
}

TEST(ObjectFormatDeathTest, CharacterTableIsNotSupported) {
  // The call has to end the process, so it runs in a child, and the text is looked for in what the
  // child writes to stderr.
  EXPECT_DEATH(characterTable(), "shouldNotImplement");
}

}  // namespace
