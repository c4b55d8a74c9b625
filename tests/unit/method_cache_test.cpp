// The method cache: probe order, fill with collisions on all three probe
// positions, what a fill records as the primitive, and flushing. Objects are
// built by hand in an aligned buffer; the cache never looks beyond their
// headers and slot 0.
#include "vm/exec/method_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vm/exec/interpreter.h"
#include "vm/exec/method_header.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"

namespace {

// A tiny object arena: each object gets a header and its slots.
struct Arena {
  alignas(8) uint8_t bytes[4096] = {};
  vlInt next = 0;

  vlInt object(vlInt slots, vlInt format, vlInt classIndex, vlInt hash = 0) {
    vlInt obj = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(bytes + next));
    long64Atput(obj, headerForSlotsformatclassIndex(slots, format, classIndex));
    setRawHashBitsOfto(obj, hash);
    next += smallObjectBytesForSlots(slots);
    return obj;
  }
  // A class whose identity hash (its class tag) is tag.
  vlInt classWithTag(vlInt tag) { return object(3, NonIndexablePointerFormat, 31, tag); }
  // A compiled method with no literals whose bytecodes start with
  // callPrimitive `primitive` when it is non-zero.
  vlInt method(vlInt primitive) {
    vlInt m = object(2, FirstCompiledMethodFormat, 40);
    vlInt header = primitive ? MethodHeaderHasPrimitiveBit : 0;
    storePointerUncheckedofObjectwithValue(0, m, header | 1);
    storeByteofObjectwithValue(4, m, PrimaryCallPrimitiveBytecode);
    storeByteofObjectwithValue(5, m, primitive & 0xFF);
    storeByteofObjectwithValue(6, m, primitive >> 8);
    return m;
  }
};

class MethodCache : public ::testing::Test {
 protected:
  void SetUp() override { flushMethodCache(); }
  Arena arena;

  void fill(vlInt selector, vlInt cls, vlInt aMethod) {
    messageSelector = selector;
    newMethod = aMethod;
    addNewMethodToCache(cls);
  }
  bool hits(vlInt selector, vlInt tag, vlInt expectedMethod) {
    newMethod = 0;
    return lookupInMethodCacheSelclassTag(selector, tag) == 1 && newMethod == expectedMethod;
  }
};

// Selector and tag pairs that hash alike land on the same three positions.
constexpr uvlInt SharedHash = 0x5A5A5A58;
vlInt selectorHashingTo(uvlInt hash, vlInt tag) { return static_cast<vlInt>(hash ^ (static_cast<uvlInt>(tag) << 2)); }

TEST_F(MethodCache, CollidingFillsTakeTheThreeProbesInOrderThenEvictTheLaterTwo) {
  const uvlInt p0 = SharedHash & MethodCacheMask, p1 = (SharedHash >> 1) & MethodCacheMask,
               p2 = (SharedHash >> 2) & MethodCacheMask;
  ASSERT_TRUE(p0 != p1 && p1 != p2 && p0 != p2);
  vlInt methods[4], selectors[4], classes[4];
  for (int i = 0; i < 4; i++) {
    classes[i] = arena.classWithTag(100 + i);
    selectors[i] = selectorHashingTo(SharedHash, 100 + i);
    methods[i] = arena.method(0);
    ASSERT_EQ(SharedHash, methodCacheHash(selectors[i], 100 + i));
  }
  const uvlInt expectedPositions[3] = {p0, p1, p2};
  for (int i = 0; i < 3; i++) {
    fill(selectors[i], classes[i], methods[i]);
    EXPECT_EQ(static_cast<vlInt>(expectedPositions[i]), lastMethodCacheProbeWrite) << "fill " << i;
    EXPECT_EQ(selectors[i], methodCache[expectedPositions[i] + MethodCacheSelector]);
    EXPECT_EQ(100 + i, methodCache[expectedPositions[i] + MethodCacheClass]);
  }
  for (int i = 0; i < 3; i++) EXPECT_TRUE(hits(selectors[i], 100 + i, methods[i])) << "probe " << i;

  // All three taken: the fourth goes to p0 and empties p1 and p2.
  fill(selectors[3], classes[3], methods[3]);
  EXPECT_EQ(static_cast<vlInt>(p0), lastMethodCacheProbeWrite);
  EXPECT_EQ(0, methodCache[p1 + MethodCacheSelector]);
  EXPECT_EQ(0, methodCache[p2 + MethodCacheSelector]);
  EXPECT_TRUE(hits(selectors[3], 103, methods[3]));
  for (int i = 0; i < 3; i++) EXPECT_FALSE(hits(selectors[i], 100 + i, methods[i])) << "evicted " << i;

  // The next two fills with that hash find room again.
  fill(selectors[0], classes[0], methods[0]);
  EXPECT_EQ(static_cast<vlInt>(p1), lastMethodCacheProbeWrite);
  fill(selectors[1], classes[1], methods[1]);
  EXPECT_EQ(static_cast<vlInt>(p2), lastMethodCacheProbeWrite);
}

TEST_F(MethodCache, AnEntryMatchesOnlyOnSelectorAndTagTogether) {
  vlInt cls = arena.classWithTag(77);
  vlInt m = arena.method(0);
  fill(0x1230, cls, m);
  EXPECT_TRUE(hits(0x1230, 77, m));
  EXPECT_FALSE(hits(0x1230, 78, m));
  EXPECT_FALSE(hits(0x1238, 77, m));
  EXPECT_FALSE(hits(0x1230, SmallIntegerClassTag, m));
}

TEST_F(MethodCache, FillRecordsThePrimitiveFromTheTable) {
  vlInt cls = arena.classWithTag(9);
  struct Case {
    vlInt primitive;
    vlInt expected;
  };
  const Case cases[] = {
      {0, 0},
      {113, reinterpret_cast<vlInt>(&primitiveQuit)},
      {256, 256},  // quick primitives: the number itself
      {264, 264},
      {519, 519},
      {198, 0},    // marker primitives have no function
      {576, 0},    // beyond the highest number a lookup accepts
      {0x1234, 0},
  };
  vlInt selector = 0x4000;
  for (const Case& c : cases) {
    vlInt m = arena.method(c.primitive);
    fill(selector, cls, m);
    EXPECT_EQ(c.expected, primitiveFunctionPointer) << "primitive " << c.primitive;
    newMethod = 0;
    primitiveFunctionPointer = -1;
    ASSERT_EQ(1, lookupInMethodCacheSelclassTag(selector, 9));
    EXPECT_EQ(c.expected, primitiveFunctionPointer) << "cached primitive " << c.primitive;
    selector += 8;
  }
}

TEST_F(MethodCache, AnObjectThatIsNotAMethodIsNeverEntered) {
  vlInt cls = arena.classWithTag(12);
  vlInt notAMethod = arena.object(2, ArrayFormat, ArrayClassIndex);
  fill(0x5550, cls, notAMethod);
  EXPECT_EQ(reinterpret_cast<vlInt>(&primitiveInvokeObjectAsMethod), primitiveFunctionPointer);
  EXPECT_EQ(0, lookupInMethodCacheSelclassTag(0x5550, 12));
  fill(0x5550, cls, integerObjectOf(3));
  EXPECT_EQ(0, lookupInMethodCacheSelclassTag(0x5550, 12));
}

TEST_F(MethodCache, FlushEmptiesEveryEntry) {
  vlInt cls = arena.classWithTag(5);
  for (vlInt s = 0; s < 64; s++) fill(0x8000 + 8 * s, cls, arena.method(0));
  flushMethodCache();
  EXPECT_EQ(0, lastMethodCacheProbeWrite);
  for (vlInt i = 0; i < MethodCacheWords; i++) ASSERT_EQ(0, methodCache[i]) << "word " << i;
}

TEST(ClassTag, ImmediatesAndObjects) {
  Arena arena;
  vlInt obj = arena.object(1, NonIndexablePointerFormat, 1234);
  EXPECT_EQ(SmallIntegerClassTag, classTagOf(integerObjectOf(-1)));
  EXPECT_EQ(SmallIntegerClassTag, classTagOf(integerObjectOf(0)));
  EXPECT_EQ(CharacterClassTag, classTagOf(characterObjectOf('a')));
  EXPECT_EQ(1234, classTagOf(obj));
}

}  // namespace
