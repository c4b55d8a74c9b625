// Method lookup in the dictionaries of a class chain: the linear scan of small
// dictionaries, the hashed probe of larger ones (stopping at an empty slot,
// wrapping once), forwarded selectors repaired in place, and the answers of
// the lookup that sends nothing (found, not understood, nil dictionary).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/unit/primitive_test_heap.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/lookup.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"

namespace {

constexpr vlInt SelectorClassIndex = 61;
constexpr vlInt DictionaryClassIndex = 62;
constexpr vlInt MethodClassIndex = 63;

// A selector with the given identity hash.
vlInt selectorWithHash(PrimitiveHeap& heap, vlInt hash) {
  vlInt selector = heap.newObject(SelectorClassIndex, NonIndexablePointerFormat, 1, nilObj);
  setRawHashBitsOfto(selector, hash);
  return selector;
}

// A method dictionary of selectorSlots selector slots holding the given
// selectors at the given slot indices (2 and up), each with a method of its
// own; the methods are plain objects, told apart by identity.
struct Dictionary {
  vlInt dictionary = 0;
  std::map<vlInt, vlInt> methodAt;  // slot index -> method
};

Dictionary makeDictionary(PrimitiveHeap& heap, vlInt selectorSlots, const std::map<vlInt, vlInt>& selectorAt) {
  Dictionary d;
  vlInt n = selectorSlots + 2;
  d.dictionary = heap.newObject(DictionaryClassIndex, IndexablePointerFormat, n, nilObj);
  vlInt methods = heap.newObject(ArrayClassIndex, ArrayFormat, selectorSlots, nilObj);
  storePointerUncheckedofObjectwithValue(0, d.dictionary, integerObjectOf(static_cast<vlInt>(selectorAt.size())));
  storePointerUncheckedofObjectwithValue(1, d.dictionary, methods);
  for (const auto& [slot, selector] : selectorAt) {
    vlInt method = heap.newObject(MethodClassIndex, NonIndexablePointerFormat, 1, integerObjectOf(slot));
    storePointerUncheckedofObjectwithValue(slot, d.dictionary, selector);
    storePointerUncheckedofObjectwithValue(slot - 2, methods, method);
    d.methodAt[slot] = method;
  }
  return d;
}

vlInt classWith(PrimitiveHeap& heap, vlInt superclass, vlInt dictionary, vlInt index) {
  vlInt cls = heap.makeClass(NonIndexablePointerFormat, 0, index);
  storePointerUncheckedofObjectwithValue(0, cls, superclass);
  storePointerUncheckedofObjectwithValue(1, cls, dictionary);
  return cls;
}

// "found <slot>" (the slot whose method became newMethod), "not understood",
// or "nil dictionary".
std::string lookUp(const Dictionary& d, vlInt cls, vlInt selector) {
  messageSelector = selector;
  newMethod = nilObj;
  lkupClass = nilObj;
  vlInt code = lookupOrdinaryNoMNUEtcInClass(cls);
  if (code == SelectorDoesNotUnderstandCode) return lkupClass == cls ? "not understood" : "not understood, wrong class";
  if (code == SelectorCannotInterpretCode) return "nil dictionary";
  for (const auto& [slot, method] : d.methodAt)
    if (method == newMethod) return "found " + std::to_string(slot);
  return "found an unknown method";
}

}  // namespace

TEST(MethodLookup, SmallDictionariesAreScannedAndLargeOnesProbedByHash) {
  PrimitiveHeap heap;
  vlInt s0 = selectorWithHash(heap, 0);      // starts at slot 2 in any dictionary
  vlInt s5 = selectorWithHash(heap, 5);      // slot 7 under mask 15
  vlInt s15 = selectorWithHash(heap, 15);    // slot 17 under mask 15, the last
  vlInt other[16];
  for (vlInt i = 0; i < 16; i++) other[i] = selectorWithHash(heap, 100 + i);

  // 8 selector slots (n - 3 = 7): scanned in order, past an empty slot, so a
  // selector away from its hash position is still found.
  Dictionary small = makeDictionary(heap, 8, {{2, other[0]}, {4, other[1]}, {9, s0}});
  vlInt smallClass = classWith(heap, nilObj, small.dictionary, 70);
  EXPECT_EQ("found 9", lookUp(small, smallClass, s0));
  EXPECT_EQ("not understood", lookUp(small, smallClass, s5));

  // 16 selector slots: probed from (hash & 15) + 2; an empty slot ends the
  // probe, so the same placement is no longer found.
  Dictionary probed = makeDictionary(heap, 16, {{7, s5}, {2, other[0]}, {12, s0}});
  vlInt probedClass = classWith(heap, nilObj, probed.dictionary, 71);
  EXPECT_EQ("found 7", lookUp(probed, probedClass, s5));
  EXPECT_EQ("not understood", lookUp(probed, probedClass, s0)) << "slot 3 is empty";

  // A full dictionary: the probe wraps from the last slot to slot 2 once, and
  // ends when it has seen every slot.
  std::map<vlInt, vlInt> full;
  for (vlInt slot = 2; slot < 18; slot++) full[slot] = other[slot - 2];
  full[2] = s5;
  Dictionary wrapped = makeDictionary(heap, 16, full);
  vlInt wrappedClass = classWith(heap, nilObj, wrapped.dictionary, 72);
  EXPECT_EQ("found 2", lookUp(wrapped, wrappedClass, s5)) << "from slot 7 round to slot 2";
  EXPECT_EQ("not understood", lookUp(wrapped, wrappedClass, s15));
}

TEST(MethodLookup, SuperclassesNilDictionariesAndForwardedSelectors) {
  PrimitiveHeap heap;
  vlInt s1 = selectorWithHash(heap, 1);
  vlInt s2 = selectorWithHash(heap, 2);
  Dictionary top = makeDictionary(heap, 4, {{3, s1}});
  Dictionary bottom = makeDictionary(heap, 4, {{4, s2}});
  vlInt topClass = classWith(heap, nilObj, top.dictionary, 73);
  vlInt middle = classWith(heap, topClass, nilObj, 74);
  vlInt bottomClass = classWith(heap, topClass, bottom.dictionary, 75);
  vlInt belowMiddle = classWith(heap, middle, bottom.dictionary, 76);

  EXPECT_EQ("found 3", lookUp(top, bottomClass, s1)) << "inherited";
  EXPECT_EQ("found 4", lookUp(bottom, belowMiddle, s2)) << "before the nil dictionary is reached";
  EXPECT_EQ("nil dictionary", lookUp(bottom, belowMiddle, s1));
  EXPECT_EQ(topClass, lkupClass) << "the lookup goes on above the class with no dictionary";

  // A selector slot holding a forwarder to the selector sent: followed, and
  // the slot then holds the selector itself.
  vlInt s3 = selectorWithHash(heap, 3);
  vlInt toS3 = heap.newObject(ForwarderClassIndex, ForwardedFormat, 1, s3);
  Dictionary forwarded = makeDictionary(heap, 4, {{2, toS3}});
  vlInt forwardedClass = classWith(heap, nilObj, forwarded.dictionary, 77);
  EXPECT_EQ("found 2", lookUp(forwarded, forwardedClass, s3));
  EXPECT_EQ(s3, fetchPointerofObject(2, forwarded.dictionary));
}

// A superclass chain that image code made cyclic: every walk up it in C ends
// where it comes round (a cycle of one class, of two, and one entered after
// a class that is not on it), after searching every class on it once.
TEST(MethodLookup, CyclicSuperclassChainsEndWhereTheWalkComesRound) {
  PrimitiveHeap heap;
  vlInt onCycle = selectorWithHash(heap, 1);
  vlInt missing = selectorWithHash(heap, 2);
  // Hash 2: the hashed search that mnuMethodOrNilFor makes finds it in slot 4.
  vlInt notUnderstood = selectorWithHash(heap, 2 + 4);
  storePointerUncheckedofObjectwithValue(SelectorDoesNotUnderstand, heap.specialObjects, notUnderstood);
  struct Row {
    const char* name;
    int length;   // classes on the cycle
    int tail;     // classes before it
    bool mnuOnCycle;
  };
  const Row rows[] = {
      {"a class its own superclass", 1, 0, false},
      {"two classes each other's", 2, 0, true},
      {"a cycle of five", 5, 0, false},
      {"a cycle of three below a class off it", 3, 1, true},
  };
  vlInt nextIndex = 80;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The method sits in the last class of the cycle, the one the walk meets last.
    std::map<vlInt, vlInt> selectors = {{3, onCycle}};
    if (row.mnuOnCycle) selectors[4] = notUnderstood;
    Dictionary last = makeDictionary(heap, 4, selectors);
    Dictionary empty = makeDictionary(heap, 4, {});
    std::vector<vlInt> classes;
    for (int i = 0; i < row.tail + row.length; i++)
      classes.push_back(classWith(heap, nilObj, i == row.tail + row.length - 1 ? last.dictionary : empty.dictionary,
                                  nextIndex++));
    for (size_t i = 0; i + 1 < classes.size(); i++) storePointerUncheckedofObjectwithValue(0, classes[i], classes[i + 1]);
    storePointerUncheckedofObjectwithValue(0, classes.back(), classes[static_cast<size_t>(row.tail)]);
    vlInt start = classes.front();
    vlInt offChain = classWith(heap, nilObj, empty.dictionary, nextIndex++);
    vlInt instance = heap.newObject(rawHashBitsOf(start), NonIndexablePointerFormat, 0, 0);

    EXPECT_EQ("found 3", lookUp(last, start, onCycle));
    EXPECT_EQ("not understood", lookUp(last, start, missing));
    EXPECT_EQ(1, includesBehaviorThatOf(start, classes.back()));
    EXPECT_EQ(0, includesBehaviorThatOf(start, offChain));
    EXPECT_EQ(0, isKindOf(instance, "NoSuchClass"));
    messageSelector = missing;
    vlInt mnu = mnuMethodOrNilFor(instance);
    EXPECT_EQ(row.mnuOnCycle ? last.methodAt[4] : nilObj, mnu);
    EXPECT_EQ(missing, messageSelector) << "the selector sent is kept";
  }
}
