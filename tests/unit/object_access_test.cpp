// Indexed, typed and bulk object access: the element rule over every format
// at the edges of each object (indices 0, 1, size and size + 1) in the normal
// and the mirror form, value checks of stores, strings and Characters,
// compiled-method literals, named and raw slots, contexts, and the receiver
// checks that keep a primitive meant for one class from reading any other
// object as if it had that class's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/primitive_test_heap.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/exec/stack_pages.h"

namespace {

// "code N" for a failure that left the stack as it was, else the answer.
std::string run(vlInt prim, const std::vector<vlInt>& operands) {
  PrimitiveCall call = callPrimitive(prim, operands);
  // Neither "stack changed" nor "unbalanced stack" is expected by a test, so a primitive with the
  // right code or answer still fails when it leaves the stack wrong.
  if (call.code != 0) return call.stackIntact ? "code " + std::to_string(call.code) : "stack changed";
  return call.balanced ? describeOop(call.result) : "unbalanced stack";
}

vlInt word(vlInt obj, vlInt i) { return fetchPointerofObject(i, obj); }

struct Objects {
  explicit Objects(PrimitiveHeap& heap) {
    // The classes of formats 1 and 3 have two fixed fields. Indexed access must subtract them, so
    // object and class are both needed to find the element count.
    heap.makeClass(EmptyFormat, 0, 60);
    heap.makeClass(NonIndexablePointerFormat, 2, 62);
    heap.makeClass(IndexablePointerFormat, 2, 61);
    empty = heap.newObject(60, EmptyFormat, 0, 0);
    fixed = heap.newObject(62, NonIndexablePointerFormat, 2, nilObj);
    storePointerUncheckedofObjectwithValue(0, fixed, integerObjectOf(7));
    storePointerUncheckedofObjectwithValue(1, fixed, integerObjectOf(8));
    array = heap.newObject(ArrayClassIndex, ArrayFormat, 3, nilObj);
    mixed = heap.newObject(61, IndexablePointerFormat, 5, nilObj);
    for (vlInt i = 0; i < 3; i++) {
      storePointerUncheckedofObjectwithValue(i, array, integerObjectOf(10 * (i + 1)));
      // The indexable part of mixed starts after its two fixed fields, at slot 2. Element 1 is
      // therefore slot 2 with value 10, while slots 0 and 1 get their own values below.
      storePointerUncheckedofObjectwithValue(i + 2, mixed, integerObjectOf(10 * (i + 1)));
    }
    storePointerUncheckedofObjectwithValue(0, mixed, integerObjectOf(1));
    storePointerUncheckedofObjectwithValue(1, mixed, integerObjectOf(2));
    // Four 32-bit slots make two 64-bit elements, and the first lies 8 bytes past the object's
    // address, behind the header. The second value has its top bit set and must still read as
    // positive.
    longs = heap.newObject(63, SixtyFourBitIndexableFormat, 4, 0);
    long64Atput(longs + 8, 1);
    long64Atput(longs + 16, 0x8000000000000005ull);
    words = heap.newObject(55, FirstLongFormat, 3, 0);
    storeLong32ofObjectwithValue(0, words, 7);
    storeLong32ofObjectwithValue(1, words, 0x40000000);
    storeLong32ofObjectwithValue(2, words, static_cast<vlInt>(0xFFFFFFFFu));
    // One more than FirstLongFormat marks the last 32-bit slot as unused, so three slots hold two
    // elements.
    oddWords = heap.newObject(55, FirstLongFormat + 1, 3, 0);
    storeLong32ofObjectwithValue(0, oddWords, 9);
    storeLong32ofObjectwithValue(1, oddWords, 11);
    // Two 4-byte slots hold four 16-bit units, written directly behind the 8-byte header.
    shorts = heap.newObject(64, FirstShortFormat, 2, 0);
    const uint16_t units[4] = {1, 0xFFFF, 3, 4};
    std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(shorts + 8)), units, sizeof units);
    bytes = heap.newBytes(54, {1, 2, 3, 255});
    // Header, two literals and four bytecodes: 16 bytes, format 24.
    method = heap.newObject(57, FirstCompiledMethodFormat, 4, 0);
    // The header is a SmallInteger that gives the number of literals, here 2. It decides where the
    // bytecodes begin.
    storePointerUncheckedofObjectwithValue(0, method, integerObjectOf(2));
    storePointerUncheckedofObjectwithValue(1, method, integerObjectOf(100));
    storePointerUncheckedofObjectwithValue(2, method, nilObj);
    // The bytecodes follow three 4-byte slots, at byte offset 12. Offsets count from 0 and at:
    // counts from 1, so 0x70 is element 13 and 0x73 is element 16.
    for (vlInt i = 0; i < 4; i++) storeByteofObjectwithValue(12 + i, method, 0x70 + i);
  }
  vlInt empty, fixed, array, mixed, longs, words, oddWords, shorts, bytes, method;
};

}  // namespace

TEST(ObjectAccess, ElementTableOverFormats) {
  PrimitiveHeap heap;
  Objects o(heap);
  struct Row {
    const char* what;
    vlInt obj;
    vlInt size;        // S, as at: sees it; indices tried: 0, 1, size, size + 1
    const char* at[4];
    vlInt slots;       // N, as slotAt: sees it; indices 0, 1, N, N + 1
    const char* slotAt[4];
    vlInt value;       // stored by at:put: at each valid index
  };
  const char* c2 = "code 2";
  const char* c4 = "code 4";
  const char* c7 = "code 7";
  const Row rows[] = {
      {"format 0", o.empty, 0, {c2, c2, c2, c2}, 0, {c4, c4, c4, c4}, integerObjectOf(99)},
      {"format 1", o.fixed, 0, {c2, c2, c2, c2}, 2, {c4, "i:7", "i:8", c4}, integerObjectOf(99)},
      {"format 2", o.array, 3, {c4, "i:10", "i:30", c4}, 3, {c4, "i:10", "i:30", c4}, integerObjectOf(99)},
      {"format 3", o.mixed, 3, {c4, "i:10", "i:30", c4}, 5, {c4, "i:1", "i:30", c4}, integerObjectOf(99)},
      {"format 9", o.longs, 2, {c4, "i:1", "L8:+8000000000000005", c4}, 2,
       {c4, "i:1", "L8:+8000000000000005", c4}, integerObjectOf(5)},
      {"format 10", o.words, 3, {c4, "i:7", "L4:+ffffffff", c4}, 3, {c4, "i:7", "L4:+ffffffff", c4},
       integerObjectOf(5)},
      {"format 11", o.oddWords, 2, {c4, "i:9", "i:11", c4}, 2, {c4, "i:9", "i:11", c4}, integerObjectOf(5)},
      {"format 12", o.shorts, 4, {c4, "i:1", "i:4", c4}, 4, {c4, "i:1", "i:4", c4}, integerObjectOf(65535)},
      {"format 16", o.bytes, 4, {c4, "i:1", "i:255", c4}, 4, {c4, "i:1", "i:255", c4}, integerObjectOf(255)},
      // A compiled method's elements are its bytes; the first valid index is
      // that of the first bytecode (4 x 2 literals + 5 = 13).
      {"format 24", o.method, 16, {c4, c4, "i:115", c4}, 16, {c7, c7, c7, c7}, integerObjectOf(7)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The two index lists differ where the two views differ. For mixed, at: runs to 3 and skips
    // the fixed fields, while slotAt: runs to 5 and includes them.
    const vlInt indices[4] = {0, 1, row.size, row.size + 1};
    const vlInt rawIndices[4] = {0, 1, row.slots, row.slots + 1};
    for (int k = 0; k < 4; k++) {
      SCOPED_TRACE(testing::Message() << "index " << indices[k]);
      vlInt index = integerObjectOf(indices[k]);
      EXPECT_EQ(row.at[k], run(60, {row.obj, index}));
      // The mirror form puts another receiver in front and passes the object as an argument. The
      // answer must depend on that argument alone.
      EXPECT_EQ(row.at[k], run(60, {nilObj, row.obj, index})) << "mirror form";
      // Both kinds of read come before the store at the same index, which overwrites the element.
      // The store at the first element does not disturb the later read of the last one, as they
      // are different elements wherever a row has any.
      EXPECT_EQ(row.slotAt[k], run(173, {row.obj, integerObjectOf(rawIndices[k])}));
      std::string put = run(61, {row.obj, index, row.value});
      // A leading 'c' means a "code N" result here. A Character also prints with a 'c', so this
      // test works only as long as the row values are integers.
      std::string expectedPut = row.at[k][0] == 'c' ? row.at[k] : describeOop(row.value);
      EXPECT_EQ(expectedPut, put);
      if (expectedPut[0] != 'c') {
        EXPECT_EQ(describeOop(row.value), run(60, {row.obj, index}));
      }
    }
  }
  // Index 12 is the last byte of the last literal and is refused, though it lies inside the
  // object. Index 13 is the first bytecode, 0x70 = 112, untouched by the loop, which stored at
  // index 16 only.
  EXPECT_EQ("code 4", run(60, {o.method, integerObjectOf(12)}));
  EXPECT_EQ("i:112", run(60, {o.method, integerObjectOf(13)}));
  EXPECT_EQ("i:3", run(62, {o.array}));
  EXPECT_EQ("i:3", run(62, {o.mixed}));
  // The size counts the header and literal bytes too: 3 x 4 + 4 = 16, although at: refuses the
  // first 12.
  EXPECT_EQ("i:16", run(62, {o.method}));
  EXPECT_EQ("code 2", run(62, {o.fixed}));
  EXPECT_EQ("code 2", run(62, {o.empty}));
  EXPECT_EQ("i:2", run(62, {nilObj, o.longs})) << "mirror form";
}

TEST(ObjectAccess, OperandChecks) {
  PrimitiveHeap heap;
  Objects o(heap);
  vlInt three = integerObjectOf(3), one = integerObjectOf(1);
  // An immediate receiver fails with 6 for at: and at:put: but with 2 for the size primitive.
  EXPECT_EQ("code 6", run(60, {three, one}));
  EXPECT_EQ("code 6", run(61, {three, one, one}));
  EXPECT_EQ("code 2", run(62, {three}));
  EXPECT_EQ("code 3", run(60, {o.array, nilObj}));
  EXPECT_EQ("code 3", run(61, {o.array, characterObjectOf(1), one}));
  // The forwarder points to an array whose element 1 could be read. The failure therefore comes
  // from the forwarder itself, which is not followed when passed as an argument.
  vlInt forwarder = heap.newObject(ForwarderClassIndex, ForwardedFormat, 1, o.array);
  EXPECT_EQ("code 3", run(60, {nilObj, forwarder, one})) << "mirror form refuses a forwarder";
  EXPECT_EQ("code 3", run(61, {nilObj, forwarder, one, one}));
  // Store values out of the element's range are refused before anything is stored.
  EXPECT_EQ("code 3", run(61, {o.bytes, one, integerObjectOf(256)}));
  // Byte and 16-bit elements refuse values outside their range with code 3. The 32-bit elements
  // below refuse unsuitable values with code 1.
  EXPECT_EQ("code 3", run(61, {o.bytes, one, integerObjectOf(-1)}));
  EXPECT_EQ("code 3", run(61, {o.shorts, one, integerObjectOf(65536)}));
  EXPECT_EQ("code 1", run(61, {o.words, one, nilObj}));
  EXPECT_EQ("code 1", run(61, {o.words, one, integerObjectOf(-1)}));
  // Element 1 still has its first value, so the refused stores wrote nothing.
  EXPECT_EQ(1, fetchByteofObject(0, o.bytes));
  // The highest 32-bit value does not fit a SmallInteger and comes as a large positive integer of
  // 4 bytes. The 64-bit case below does the same with 8.
  vlInt max32 = heap.newLargeInteger(false, "ffffffff", 4);
  EXPECT_EQ("L4:+ffffffff", run(61, {o.words, one, max32}));
  EXPECT_EQ("L4:+ffffffff", run(60, {o.words, one}));
  vlInt max64 = heap.newLargeInteger(false, "ffffffffffffffff", 8);
  EXPECT_EQ("L8:+ffffffffffffffff", run(61, {o.longs, one, max64}));
  EXPECT_EQ("L8:+ffffffffffffffff", run(60, {o.longs, one}));
}

TEST(ObjectAccess, StringAtAnswersCharactersOnlyForCharacterValues) {
  PrimitiveHeap heap;
  Objects o(heap);
  vlInt abc = heap.newBytes(ByteStringClassIndex, {'a', 'b', 'c'});
  vlInt one = integerObjectOf(1);
  EXPECT_EQ("c:98", run(63, {abc, integerObjectOf(2)}));
  // The store wants a Character: the integer 65 is refused although it would fit the byte.
  // Character 300 is refused because it would not fit.
  EXPECT_EQ("code 3", run(64, {abc, one, integerObjectOf(65)}));
  EXPECT_EQ("code 3", run(64, {abc, one, characterObjectOf(300)}));
  EXPECT_EQ('a', fetchByteofObject(0, abc));
  EXPECT_EQ("c:122", run(64, {abc, one, characterObjectOf('z')}));
  EXPECT_EQ('z', fetchByteofObject(0, abc));
  // A 16-bit element of 0xFFFF reads as a Character too, so the rule is not limited to byte
  // strings.
  EXPECT_EQ("c:65535", run(63, {o.shorts, integerObjectOf(2)}));
  // Pointer elements: a SmallInteger or a Character converts; an object has
  // no character value (the Character of its address would be a forgery).
  vlInt elements = heap.newObject(ArrayClassIndex, ArrayFormat, 5, nilObj);
  storePointerUncheckedofObjectwithValue(0, elements, integerObjectOf(65));
  storePointerUncheckedofObjectwithValue(1, elements, characterObjectOf(0x263A));
  storePointerUncheckedofObjectwithValue(2, elements, o.bytes);
  storePointerUncheckedofObjectwithValue(3, elements, integerObjectOf(-1));
  // 2^29 is a valid SmallInteger, yet like -1 it has no Character, so both must fail instead of
  // giving a wrong one.
  storePointerUncheckedofObjectwithValue(4, elements, integerObjectOf(1 << 29));
  EXPECT_EQ("c:65", run(63, {elements, integerObjectOf(1)}));
  EXPECT_EQ("c:9786", run(63, {elements, integerObjectOf(2)}));
  EXPECT_EQ("code 2", run(63, {elements, integerObjectOf(3)}));
  EXPECT_EQ("code 2", run(63, {elements, integerObjectOf(4)}));
  EXPECT_EQ("code 2", run(63, {elements, integerObjectOf(5)}));
  // A 32-bit element of 2^30 or more is boxed: not a character value either.
  EXPECT_EQ("code 2", run(63, {o.words, integerObjectOf(2)}));
  // 64 stores the code as at:put: would store the SmallInteger.
  EXPECT_EQ("c:66", run(64, {elements, integerObjectOf(3), characterObjectOf('B')}));
  // The array slot now holds the SmallInteger 66, not the Character that was passed and answered.
  // The store also replaced the byte object, as the old element does not matter to it.
  EXPECT_EQ(integerObjectOf('B'), word(elements, 2));
}

TEST(ObjectAccess, CompiledMethodLiteralsAndTheirReceiverCheck) {
  PrimitiveHeap heap;
  Objects o(heap);
  // Index 1 is the method header and the literals start at index 2. With two literals, index 3 is
  // the last valid one; index 4 would read bytecodes as a pointer.
  EXPECT_EQ("i:2", run(68, {o.method, integerObjectOf(1)}));
  EXPECT_EQ("i:100", run(68, {o.method, integerObjectOf(2)}));
  EXPECT_EQ("nil", run(68, {o.method, integerObjectOf(3)}));
  EXPECT_EQ("code 4", run(68, {o.method, integerObjectOf(4)}));
  EXPECT_EQ("code 4", run(68, {o.method, integerObjectOf(0)}));
  EXPECT_EQ("code 3", run(68, {o.method, nilObj}));
  // A header with another literal count would move the border between literals and bytecodes, so 3
  // in place of 2 is refused.
  EXPECT_EQ("code 3", run(69, {o.method, integerObjectOf(1), integerObjectOf(3)}));
  // Bit 24 lies outside the literal count. The count stays 2 and the new header, 2 + 16777216 =
  // 16777218, is accepted.
  EXPECT_EQ("i:16777218", run(69, {o.method, integerObjectOf(1), integerObjectOf(2 | (1 << 24))}));
  EXPECT_EQ(integerObjectOf(2 | (1 << 24)), word(o.method, 0));
  EXPECT_EQ("true", run(69, {o.method, integerObjectOf(3), trueObj}));
  EXPECT_EQ(trueObj, word(o.method, 2));
  // Reached with another receiver (through perform or an explicit-argument
  // call) they must not read or write a literal frame that is not there.
  EXPECT_EQ("code 2", run(68, {o.array, integerObjectOf(1)}));
  EXPECT_EQ("code 2", run(68, {integerObjectOf(7), integerObjectOf(1)}));
  EXPECT_EQ("code 2", run(69, {o.bytes, integerObjectOf(1), integerObjectOf(0)}));
  // The refused store must not have written over the bytes of an object that has no literals.
  EXPECT_EQ(1, fetchByteofObject(0, o.bytes));
  // A method with machine code keeps its header in the code record.
  vlInt record[8] = {};
  // The field offset is in bytes and the record is an array of 4-byte words, hence the division.
  record[JexMethodHeaderFieldOffset / 4] = integerObjectOf(2);
  // The method's first slot now holds the address of the record instead of the header. Reading
  // index 1 must go through the record, while the literals are still read from the method.
  storePointerUncheckedofObjectwithValue(0, o.method, static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(record)));
  EXPECT_EQ("i:2", run(68, {o.method, integerObjectOf(1)}));
  EXPECT_EQ("i:100", run(68, {o.method, integerObjectOf(2)}));
  // 2 | 512 changes the literal count, and the check must compare with the header in the record,
  // not with the address in the method's first slot. The record stays as it was.
  EXPECT_EQ("code 3", run(69, {o.method, integerObjectOf(1), integerObjectOf(2 | 512)})) << "another literal count";
  EXPECT_EQ(integerObjectOf(2), record[JexMethodHeaderFieldOffset / 4]);
  // A header that is stored voids the method's machine code, which a record
  // outside a code zone cannot stand for: the program tests store headers
  // into methods with real machine code.
}

TEST(ObjectAccess, NamedAndRawSlots) {
  PrimitiveHeap heap;
  Objects o(heap);
  vlInt one = integerObjectOf(1), two = integerObjectOf(2);
  // The named read reports an immediate receiver with 6, while the named store and the raw read
  // report 2.
  EXPECT_EQ("code 6", run(73, {integerObjectOf(3), one}));
  EXPECT_EQ("code 2", run(74, {integerObjectOf(3), one, one}));
  EXPECT_EQ("code 2", run(173, {integerObjectOf(3), one}));
  EXPECT_EQ("code 4", run(73, {o.array, one})) << "an Array has no named fields";
  EXPECT_EQ("i:8", run(73, {o.fixed, two}));
  // Slot 2 is the last named field of mixed. Slot 3 exists but is its first indexed element, so
  // the named read refuses it.
  EXPECT_EQ("i:2", run(73, {o.mixed, two}));
  EXPECT_EQ("code 4", run(73, {o.mixed, integerObjectOf(3)}));
  EXPECT_EQ("code 4", run(73, {o.bytes, one}));
  EXPECT_EQ("code 3", run(73, {o.fixed, nilObj}));
  // The target has a readable first field, so this failure shows that the argument is not followed
  // to it.
  vlInt forwarder = heap.newObject(ForwarderClassIndex, ForwardedFormat, 1, o.fixed);
  EXPECT_EQ("code 3", run(73, {nilObj, forwarder, one}));
  EXPECT_EQ("i:5", run(74, {o.fixed, two, integerObjectOf(5)}));
  EXPECT_EQ(integerObjectOf(5), word(o.fixed, 1));

  EXPECT_EQ("code 7", run(173, {o.method, one}));
  EXPECT_EQ("code 3", run(174, {o.bytes, one, integerObjectOf(300)}));
  EXPECT_EQ("code 3", run(174, {o.bytes, one, integerObjectOf(-1)}));
  // Raw reads of 64-bit elements work, as the format table shows, but raw stores into them are
  // refused even at a valid index with a small value.
  EXPECT_EQ("code 2", run(174, {o.longs, one, one}));
  EXPECT_EQ("code 7", run(174, {o.method, one, one}));
  EXPECT_EQ("code 4", run(174, {o.bytes, integerObjectOf(5), one}));
  // The array has three slots, so 4 is the first index past its end.
  EXPECT_EQ("code 4", run(174, {o.array, integerObjectOf(4), one}));
  EXPECT_EQ("i:65535", run(174, {o.shorts, one, integerObjectOf(65535)}));
  EXPECT_EQ("code 3", run(174, {o.shorts, one, integerObjectOf(65536)}));
  vlInt max32 = heap.newLargeInteger(false, "ffffffff", 4);
  EXPECT_EQ("L4:+ffffffff", run(174, {o.words, two, max32}));
  // The value read back is the same bit pattern as a signed 32-bit number, -1, which is why the
  // expected side is cast.
  EXPECT_EQ(static_cast<vlInt>(0xFFFFFFFFu), fetchLong32ofObject(1, o.words));
  EXPECT_EQ("i:7", run(174, {o.mixed, one, integerObjectOf(7)})) << "raw slot 1 is the first fixed field";
  EXPECT_EQ(integerObjectOf(7), word(o.mixed, 0));
}

// A context that is not married to a frame: its stack pointer slot bounds
// what at: and the context primitives see.
TEST(ObjectAccess, SingleContexts) {
  PrimitiveHeap heap;
  vlInt context = heap.newObject(MethodContextClassIndex, IndexablePointerFormat, 22, nilObj);
  // The stack pointer of 2 makes two of the three values below live. The third is stored on
  // purpose, to show that no access reveals it.
  storePointerUncheckedofObjectwithValue(StackPointerIndex, context, integerObjectOf(2));
  storePointerUncheckedofObjectwithValue(CtxtTempFrameStart, context, integerObjectOf(41));
  storePointerUncheckedofObjectwithValue(CtxtTempFrameStart + 1, context, integerObjectOf(42));
  storePointerUncheckedofObjectwithValue(CtxtTempFrameStart + 2, context, integerObjectOf(43));
  vlInt one = integerObjectOf(1), three = integerObjectOf(3);
  EXPECT_EQ("i:41", run(60, {context, one}));
  EXPECT_EQ("code 4", run(60, {context, three}));
  // The size is the stack pointer, not the number of slots left in the 22-slot object.
  EXPECT_EQ("i:2", run(62, {context}));
  EXPECT_EQ("i:42", run(210, {context, integerObjectOf(2)}));
  EXPECT_EQ("code 4", run(210, {context, three}));
  // The primitive writes through to the context's own slot, the first one of its stack.
  EXPECT_EQ("i:9", run(211, {context, one, integerObjectOf(9)}));
  EXPECT_EQ(integerObjectOf(9), word(context, CtxtTempFrameStart));
  EXPECT_EQ("i:2", run(212, {context}));
  EXPECT_EQ("i:2", run(173, {context, integerObjectOf(3)})) << "raw slot 3 is the stack pointer";
  EXPECT_EQ("i:42", run(173, {context, integerObjectOf(8)}));
  // Slot 9 really contains 43, the value above the stack pointer. The raw read answers nil in its
  // place, where at: fails with code 4.
  EXPECT_EQ("nil", run(173, {context, integerObjectOf(9)})) << "beyond the stack";
  // Any other object: 210-212 act as at:, at:put: and basicSize; an
  // immediate has nothing to read.
  vlInt array = heap.newObject(ArrayClassIndex, ArrayFormat, 2, integerObjectOf(4));
  EXPECT_EQ("i:4", run(210, {array, one}));
  EXPECT_EQ("i:2", run(212, {array}));
  // Here the failure is 2, whereas at: itself gives 6 for an immediate receiver.
  EXPECT_EQ("code 2", run(210, {integerObjectOf(5), one}));
  EXPECT_EQ("code 2", run(211, {integerObjectOf(5), one, one}));
  EXPECT_EQ("code 2", run(212, {characterObjectOf(5)}));
}

TEST(TypedAccess, FloatWordsAndTheirReceiverCheck) {
  PrimitiveHeap heap;
  vlInt f = heap.newFloat(1.0);
  // Index 1 is the high word whatever the machine's byte order: 1.0 is 0x3FF0000000000000, and
  // 0x3FF00000 is 1072693248. Index 2 is the low word, 0.
  EXPECT_EQ("i:1072693248", run(38, {f, integerObjectOf(1)}));
  EXPECT_EQ("i:0", run(38, {f, integerObjectOf(2)}));
  EXPECT_EQ("code 4", run(38, {f, integerObjectOf(3)}));
  EXPECT_EQ("code 3", run(38, {f, nilObj}));
  // Putting 0x40000000 in the high word turns 1.0 into 2.0. The value needs a large integer, being
  // one more than the greatest SmallInteger.
  EXPECT_EQ("L4:+40000000", run(39, {f, integerObjectOf(1), heap.newLargeInteger(false, "40000000", 4)}));
  EXPECT_EQ("f:4000000000000000", describeOop(f));
  // The words are unsigned, so -1 is out of range.
  EXPECT_EQ("code 3", run(39, {f, integerObjectOf(2), integerObjectOf(-1)}));
  // Meant for Floats only: other receivers have no two words to give.
  vlInt empty = heap.newObject(60, EmptyFormat, 0, 0);
  EXPECT_EQ("code 2", run(38, {empty, integerObjectOf(2)}));
  EXPECT_EQ("code 2", run(38, {integerObjectOf(3), integerObjectOf(1)}));
  EXPECT_EQ("code 2", run(39, {empty, integerObjectOf(1), integerObjectOf(0)}));
}

TEST(TypedAccess, SignedShortAndIntegerElements) {
  PrimitiveHeap heap;
  vlInt bytes = heap.newBytes(54, {0x01, 0x02, 0xFE, 0xFF});
  // The index counts 16-bit units, low byte first. Bytes FE FF give 0xFFFE, which is -2 when
  // signed, and bytes 01 02 give 0x0201 = 513.
  EXPECT_EQ("i:-2", run(143, {bytes, integerObjectOf(2)}));
  EXPECT_EQ("i:513", run(143, {bytes, integerObjectOf(1)}));
  // Four bytes hold two units, so index 3 is out of range although it would be a valid byte index.
  EXPECT_EQ("code 4", run(143, {bytes, integerObjectOf(3)}));
  EXPECT_EQ("code 3", run(144, {bytes, integerObjectOf(1), integerObjectOf(32768)}));
  EXPECT_EQ("i:-32768", run(144, {bytes, integerObjectOf(1), integerObjectOf(-32768)}));
  // -32768 is 0x8000 and is stored low byte first, as 00 80. The refused 32768 has the same bits,
  // so only the range check tells the two apart.
  EXPECT_EQ(0x00, fetchByteofObject(0, bytes));
  EXPECT_EQ(0x80, fetchByteofObject(1, bytes));
  EXPECT_EQ("code 6", run(143, {integerObjectOf(1), integerObjectOf(1)}));
  vlInt array = heap.newObject(ArrayClassIndex, ArrayFormat, 2, nilObj);
  EXPECT_EQ("code 6", run(143, {array, integerObjectOf(1)}));

  vlInt ints = heap.newObject(55, FirstLongFormat, 2, 0);
  // The lowest signed 32-bit value, -2^31, is accepted. The same magnitude with a plus sign is one
  // past the highest and is refused.
  vlInt min32 = heap.newLargeInteger(true, "80000000", 4);
  EXPECT_EQ("L4:-80000000", run(166, {ints, integerObjectOf(1), min32}));
  EXPECT_EQ("L4:-80000000", run(165, {ints, integerObjectOf(1)}));
  EXPECT_EQ("code 3", run(166, {ints, integerObjectOf(1), heap.newLargeInteger(false, "80000000", 4)}));
  EXPECT_EQ("code 4", run(165, {ints, integerObjectOf(3)}));
  // The 32-bit access does not take byte objects, while the 16-bit access above does.
  EXPECT_EQ("code 6", run(165, {bytes, integerObjectOf(1)}));
}

TEST(TypedAccess, ReplaceFillCopyAndSizes) {
  PrimitiveHeap heap;
  vlInt hello = heap.newBytes(ByteStringClassIndex, {'h', 'e', 'l', 'l', 'o'});
  vlInt xyz = heap.newBytes(ByteStringClassIndex, {'x', 'y', 'z'});
  auto i = [](vlInt v) { return integerObjectOf(v); };
  // The operands are receiver, start, stop, source and source start. A stop one below the start is
  // an empty range: it succeeds and changes nothing.
  EXPECT_EQ("obj", run(105, {hello, i(2), i(1), xyz, i(1)}));
  EXPECT_EQ('e', fetchByteofObject(1, hello));
  EXPECT_EQ("code 4", run(105, {hello, i(1), i(6), xyz, i(1)}));
  // The receiver's range is valid, but three elements from index 2 of "xyz" would need a fourth
  // one.
  EXPECT_EQ("code 4", run(105, {hello, i(1), i(3), xyz, i(2)}));
  vlInt array = heap.newObject(ArrayClassIndex, ArrayFormat, 5, i(1));
  // Pointers must not be copied into bytes. Two byte objects of different classes are fine, as the
  // next copy shows.
  EXPECT_EQ("code 6", run(105, {hello, i(1), i(2), array, i(1)}));
  vlInt byteArray = heap.newBytes(54, {0, 0, 0, 0, 0});
  EXPECT_EQ("obj", run(105, {byteArray, i(2), i(4), hello, i(1)}));
  EXPECT_EQ('h', fetchByteofObject(1, byteArray));
  EXPECT_EQ('l', fetchByteofObject(3, byteArray));
  // Overlapping ranges of one object copy in ascending order.
  vlInt digits = heap.newBytes(54, {1, 2, 3, 4, 5});
  // Each step reads what the step before wrote: 1 goes to index 2, then from there to 3, and so
  // on, until all five bytes are 1. A copy that first saved the source would leave 4 at the end.
  EXPECT_EQ("obj", run(105, {digits, i(2), i(5), digits, i(1)}));
  EXPECT_EQ(1, fetchByteofObject(4, digits));
  vlInt longs = heap.newObject(63, SixtyFourBitIndexableFormat, 2, 0);
  EXPECT_EQ("code 7", run(105, {longs, i(1), i(1), longs, i(1)}));
  EXPECT_EQ("code 3", run(105, {hello, nilObj, i(1), xyz, i(1)}));
  EXPECT_EQ("code 2", run(105, {i(3), i(1), i(1), xyz, i(1)})) << "an immediate receiver has no elements";

  vlInt five = heap.newBytes(54, {0, 0, 0, 0, 0});
  EXPECT_EQ("obj", run(145, {five, i(255)}));
  for (vlInt k = 0; k < 5; k++) EXPECT_EQ(255, fetchByteofObject(k, five));
  // Five bytes take two 4-byte slots, so three bytes are padding. A fill by whole words would
  // overwrite them.
  for (vlInt k = 5; k < 8; k++) EXPECT_EQ(0, fetchByteofObject(k, five)) << "padding stays zero";
  EXPECT_EQ("code 1", run(145, {five, i(256)}));
  vlInt words = heap.newObject(55, FirstLongFormat, 3, 0);
  EXPECT_EQ("obj", run(145, {words, heap.newLargeInteger(false, "ffffffff", 4)}));
  // All bits set reads back as -1 through the signed accessor.
  EXPECT_EQ(-1, fetchLong32ofObject(2, words));
  EXPECT_EQ("code 1", run(145, {array, i(1)}));

  vlInt other = heap.newObject(ArrayClassIndex, ArrayFormat, 4, i(2));
  EXPECT_EQ("code 3", run(168, {array, other})) << "different sizes";
  heap.makeClass(ArrayFormat, 0, 65);
  // The collection has the same format and size as the array, so the class alone makes the copy
  // fail.
  vlInt collection = heap.newObject(65, ArrayFormat, 5, i(3));
  EXPECT_EQ("code 3", run(168, {array, collection})) << "different classes";
  vlInt same = heap.newObject(ArrayClassIndex, ArrayFormat, 5, i(8));
  EXPECT_EQ("obj", run(168, {array, same}));
  EXPECT_EQ(i(8), fetchPointerofObject(4, array));
  vlInt method1 = heap.newObject(57, FirstCompiledMethodFormat, 4, 0);
  vlInt method2 = heap.newObject(57, FirstCompiledMethodFormat, 4, 0);
  // The two methods agree in class and size, so the refusal is due to their being compiled
  // methods.
  EXPECT_EQ("code 2", run(168, {method1, method2}));
  // With the source missing, the argument count is wrong, which has its own code, 5.
  EXPECT_EQ("code 5", run(168, {array}));

  heap.makeClass(NonIndexablePointerFormat, 3, 66);
  heap.makeClass(NonIndexablePointerFormat, 255, 67);
  heap.makeClass(SixtyFourBitIndexableFormat, 0, 68);
  EXPECT_EQ("i:16", run(181, {heap.classObject}));
  // Three fields give 8 + 12 = 20, rounded up to 24. For 255 fields, 8 + 1020 rounds to 1032, and
  // the overflow word makes it 1040.
  EXPECT_EQ("i:24", run(181, {classAtIndex(66)}));
  EXPECT_EQ("i:1040", run(181, {classAtIndex(67)}));
  EXPECT_EQ("i:1024", run(181, {heap.classArray, i(254)}));
  EXPECT_EQ("i:1040", run(181, {heap.classArray, i(255)}));
  EXPECT_EQ("code 3", run(181, {heap.classArray, i(-1)}));
  // 2^29 elements of 8 bytes are 2^32 bytes, more than a 32-bit size can express. The check must
  // catch this instead of wrapping to a small number.
  EXPECT_EQ("code 15", run(181, {classAtIndex(68), i(1 << 29)}));
  // A size argument is refused for a class whose instances have no indexed part.
  EXPECT_EQ("code 2", run(181, {heap.classPoint, i(1)}));
  EXPECT_EQ("code 5", run(181, {heap.classArray, i(1), i(1)}));
  EXPECT_EQ("code 2", run(181, {i(1)}));
  // An immediate takes no space in the heap, while an empty array still takes the 16-byte minimum.
  EXPECT_EQ("i:0", run(182, {i(3)}));
  EXPECT_EQ("i:16", run(182, {heap.newObject(ArrayClassIndex, ArrayFormat, 0, 0)}));
  EXPECT_EQ("i:1040", run(182, {heap.newObject(ArrayClassIndex, ArrayFormat, 255, nilObj)}));
}

TEST(TypedAccess, CompareBytesByName) {
  PrimitiveHeap heap;
  vlInt a = heap.newBytes(54, {1, 2, 3});
  vlInt b = heap.newBytes(ByteStringClassIndex, {1, 2, 3});
  vlInt c = heap.newBytes(54, {1, 2, 4});
  vlInt d = heap.newBytes(54, {1, 2, 3, 0});
  auto compare = [](std::vector<vlInt> operands) {
    // The named primitive is not in the numbered table: call it directly.
    vlInt stack[8];
    vlInt n = static_cast<vlInt>(operands.size());
    // The stack grows downward: the receiver goes to stack[7] and the last argument ends up at the
    // lowest address, where stackPointer is set.
    for (vlInt k = 0; k < n; k++) stack[7 - k] = operands[static_cast<size_t>(k)];
    stackPointer = reinterpret_cast<char*>(&stack[8 - n]);
    argumentCount = n - 1;
    // The code is cleared because the result is judged by it afterwards, and a value left by an
    // earlier call would read as a failure.
    primFailCode = 0;
    primitiveCompareBytes();
    // On success the answer is read from the receiver's place, stack[7].
    return primFailCode != 0 ? "code " + std::to_string(primFailCode) : describeOop(stack[7]);
  };
  EXPECT_EQ("true", compare({a, b}));
  EXPECT_EQ("false", compare({a, c}));
  // The first three bytes agree, and the fourth byte of d is 0, like the padding behind a. The
  // lengths must be compared, since comparing whole words would find the two equal.
  EXPECT_EQ("false", compare({a, d}));
  EXPECT_EQ("code 1", compare({a, integerObjectOf(1)}));
  // Three equal or unequal operands make no difference: a second argument is already a failure.
  EXPECT_EQ("code 1", compare({a, b, c}));
}
