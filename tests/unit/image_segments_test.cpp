// Image segments through primitives 98 and 99: round trips of object graphs
// (shared objects, out-pointers, classes travelling with their instances,
// pinned objects), the word array's size limits, and loads of malformed
// segments, which must fail with their code and change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/unit/gc_test_heap.h"
#include "vm/debug/leak_checks.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/stack_pages.h"
#include "vm/gc/become.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/scavenger.h"
#include "vm/image/image_loader.h"
#include "vm/image/image_segments.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"

namespace {

vlInt fakeStack[64];

// Calls primitive n with receiver and arguments on a small stack; answers
// the failure code, and in *answer the word left on top.
vlInt callPrim(int n, std::initializer_list<vlInt> operands, vlInt* answer = nullptr) {
  vlInt* sp = &fakeStack[40];
  for (vlInt v : operands) *--sp = v;
  stackPointer = reinterpret_cast<char*>(sp);
  argumentCount = static_cast<vlInt>(operands.size()) - 1;
  primFailCode = 0;
  primitiveTable[n]();
  vlInt* after = reinterpret_cast<vlInt*>(stackPointer);
  if (primFailCode == 0) EXPECT_EQ(sp + operands.size() - 1, after) << "receiver and arguments replaced by one word";
  else EXPECT_EQ(sp, after) << "a failure leaves the stack as it was";
  if (answer) *answer = *after;
  return primFailCode;
}

std::vector<uvlInt> wordsOf(vlInt wordArray) {
  std::vector<uvlInt> words;
  for (vlInt i = 0, n = numSlotsOf(wordArray); i < n; i++)
    words.push_back(static_cast<uvlInt>(fetchLong32ofObject(i, wordArray)));
  return words;
}

vlInt wordArrayOf(const std::vector<uvlInt>& words, bool old = false) {
  vlInt array = newPointers(WordArrayIndex, static_cast<vlInt>(words.size()), old);
  for (size_t i = 0; i < words.size(); i++) storeLong32ofObjectwithValue(static_cast<vlInt>(i), array, static_cast<vlInt>(words[i]));
  return array;
}

// Runs fn with every heap check switched on around it; answers what they printed.
template <typename Fn>
std::string checkedOutput(Fn fn) {
  return capturedOutput(
      [](void* data) {
        vlInt saved = checkForLeaks;
        checkForLeaks = LeakCheckImageSegment | LeakCheckFreeSpace;
        (*static_cast<Fn*>(data))();
        checkForLeaks = saved;
      },
      &fn);
}

// A graph for the round trips: roots [a, b]; a and b share c, a refers to
// d, which the heap also holds (so d stays outside), and to a pinned e.
struct Graph5 {
  vlInt roots, a, b, c, d, e;
};

// h.roots[0..2] hold the roots array, the word array and the out-pointer array.
Graph5 makeGraph(GCTestHeap& h, bool pinE) {
  Graph5 g{};
  g.c = newBytes(5);
  for (int i = 0; i < 5; i++) storeByteofObjectwithValue(i, g.c, "hello"[i]);
  g.d = newPointers(PlainObjectIndex, PlainObjectFields);
  h.roots[3] = g.d;
  g.e = newArrayOf(1);
  if (pinE) g.e = pinObject(g.e);
  g.a = newPointers(PlainObjectIndex, PlainObjectFields);
  g.b = newPointers(PlainObjectIndex, PlainObjectFields);
  store(g.a, 0, g.c);
  store(g.a, 1, g.d);
  store(g.a, 2, g.e);
  store(g.a, 3, integerObjectOf(7));
  store(g.b, 0, g.c);
  g.roots = newArrayOf(2);
  store(g.roots, 0, g.a);
  store(g.roots, 1, g.b);
  h.roots[0] = g.roots;
  return g;
}
vlInt storeSegment(GCTestHeap& h, vlInt words = 400, vlInt outs = 20, bool oldWords = false) {
  h.roots[1] = newPointers(WordArrayIndex, words, oldWords);
  h.roots[2] = newArrayOf(outs);
  return callPrim(98, {nilObj, h.roots[0], h.roots[1], h.roots[2]});
}
vlInt load(vlInt words, vlInt outs, vlInt* loaded) { return callPrim(99, {nilObj, words, outs}, loaded); }

// A class entered beyond page 0 of the class table, whose classes are all
// kept: it survives only when something reaches it.
vlInt makeLaterPageClass(vlInt instSpec, vlInt fixedFields) {
  vlInt cls = newPointers(MetaclassIndex, 3, true);
  store(cls, ClassFormatIndex, integerObjectOf((instSpec << 16) | fixedFields));
  setRawHashBitsOfto(cls, 0);
  classTableIndex = ClassTablePageSize + 10;
  EXPECT_EQ(0, enterIntoClassTable(cls));
  return cls;
}

// The byte-order byte comes from the doesNotUnderstand: selector's first
// word, as it does in a real image ('s' on this little-endian heap).
void installSelectorForByteOrder() {
  const char* name = "doesNotUnderstand:";
  vlInt selector = newBytes(18, true);
  for (int i = 0; i < 18; i++) storeByteofObjectwithValue(i, selector, name[i]);
  store(specialObjectsOop, SelectorDoesNotUnderstand, selector);
}

class ImageSegments : public ::testing::Test {
 protected:
  GCTestHeap h;
  void SetUp() override { installSelectorForByteOrder(); }
  void TearDown() override { stackPointer = nullptr; }
  Graph5 makeGraph(bool pinE) { return ::makeGraph(h, pinE); }
  vlInt storeSegment(vlInt words = 400, vlInt outs = 20, bool oldWords = false) {
    return ::storeSegment(h, words, outs, oldWords);
  }
};

TEST_F(ImageSegments, StoreCopiesSharedObjectsOnceAndPutsOutsideObjectsInTheOutPointers) {
  Graph5 g = makeGraph(false);
  const vlInt hashA = rawHashBitsOf(g.a), hashD = rawHashBitsOf(g.d);
  std::string out = checkedOutput([&] { ASSERT_EQ(0, storeSegment()); });
  EXPECT_EQ("", out);
  const vlInt words = h.roots[1], outs = h.roots[2];

  EXPECT_EQ(static_cast<uvlInt>(imageSegmentVersion()), static_cast<uvlInt>(fetchLong32ofObject(0, words)));
  EXPECT_EQ(fetchLong32ofObject(0, words), fetchLong32ofObject(1, words));
  EXPECT_EQ(static_cast<vlInt>(ImageSegmentFormatVersion | ('s' << 24)), fetchLong32ofObject(0, words));
  // The roots copy first: [a, b] as offsets from word 2.
  const vlInt data = firstFixedField(words) + 8;
  const vlInt rootsCopy = data;
  ASSERT_EQ(2, numSlotsOf(rootsCopy));
  const vlInt aCopy = data + fetchPointerofObject(0, rootsCopy);
  const vlInt bCopy = data + fetchPointerofObject(1, rootsCopy);
  EXPECT_EQ(hashA, rawHashBitsOf(aCopy));
  EXPECT_FALSE(isMarked(aCopy) || isRemembered(aCopy));
  EXPECT_EQ(fetchPointerofObject(0, aCopy), fetchPointerofObject(0, bCopy)) << "c is copied once";
  EXPECT_EQ(integerObjectOf(7), fetchPointerofObject(3, aCopy));
  // d and nil (the roots' nil slots) are outside; the words used are all the array keeps.
  const uvlInt dRef = static_cast<uvlInt>(fetchPointerofObject(1, aCopy));
  ASSERT_TRUE(dRef & 0x80000000u);
  EXPECT_EQ(g.d, fetchPointerofObject(static_cast<vlInt>((dRef - 0x80000000u) / 4), outs));
  std::vector<vlInt> outside;
  for (vlInt i = 0; i < numSlotsOf(outs); i++) outside.push_back(fetchPointerofObject(i, outs));
  EXPECT_NE(outside.end(), std::find(outside.begin(), outside.end(), nilObj));
  EXPECT_LT(numSlotsOf(outs), 20);
  vlInt last = data;
  for (vlInt o = data; o < firstFixedField(words) + 4 * numSlotsOf(words); o = addressAfter(o)) last = o;
  EXPECT_EQ(firstFixedField(words) + 4 * numSlotsOf(words), addressAfter(last)) << "cut to the words used";

  EXPECT_EQ(hashA, rawHashBitsOf(g.a));
  EXPECT_EQ(hashD, rawHashBitsOf(g.d));
  EXPECT_FALSE(isMarked(g.a) || isMarked(g.d) || isMarked(nilObj));
  EXPECT_EQ("", heapCheckOutput());
}

// Each row stores the graph and loads it back: from a word array in new or
// old space, with e pinned or not.
TEST(ImageSegmentRoundTrip, LoadsTheGraphInPlace) {
  struct Row {
    const char* name;
    bool oldWords, pinE;
  } rows[] = {{"young", false, false}, {"old", true, false}, {"young, pinned", false, true}, {"old, pinned", true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GCTestHeap h;
    installSelectorForByteOrder();
    Graph5 g = makeGraph(h, row.pinE);
    ASSERT_EQ(0, storeSegment(h, 400, 20, row.oldWords));
    const vlInt words = h.roots[1];
    const vlInt bodyStart = firstFixedField(words) + 8;
    vlInt loaded = 0;
    std::string out = checkedOutput([&] { ASSERT_EQ(0, load(words, h.roots[2], &loaded)); });
    EXPECT_EQ("", out);
    EXPECT_EQ(bodyStart, loaded) << "the loaded objects lie where the body was";
    ASSERT_EQ(ArrayIndex, classIndexOf(loaded));
    vlInt a = fetchPointerofObject(0, loaded), b = fetchPointerofObject(1, loaded);
    EXPECT_EQ(rawHashBitsOf(g.a), rawHashBitsOf(a));
    EXPECT_EQ(PlainObjectIndex, classIndexOf(a));
    EXPECT_EQ(fetchPointerofObject(0, a), fetchPointerofObject(0, b));
    vlInt c = fetchPointerofObject(0, a);
    EXPECT_EQ(std::string("hello"), std::string(reinterpret_cast<char*>(firstFixedField(c)), 5));
    EXPECT_EQ(g.d, fetchPointerofObject(1, a));
    vlInt e = followMaybeForwarded(fetchPointerofObject(2, a));
    EXPECT_EQ(row.pinE, isPinned(e));
    if (row.pinE) {
      EXPECT_FALSE(isYoungObject(e)) << "a pinned object ends up in old space";
    }
    EXPECT_EQ(rawHashBitsOf(g.e), rawHashBitsOf(e));
    // The word array forwards to the Array of every loaded object.
    ASSERT_TRUE(isOopForwarded(words));
    vlInt all = followForwarded(words);
    ASSERT_EQ(5, numSlotsOf(all));
    EXPECT_EQ(loaded, fetchPointerofObject(0, all));
    EXPECT_EQ("", heapCheckOutput());
    EXPECT_EQ("", rememberedSetFault());
    // The loaded graph survives collections like any other.
    h.roots[4] = loaded;
    scavengingGCTenuringIf(TenureByAge);
    EXPECT_EQ("", heapCheckOutput());
    stackPointer = nullptr;
  }
}

TEST_F(ImageSegments, AClassTravelsWithItsInstancesAndGetsANewIndexOnLoading) {
  vlInt cls = makeLaterPageClass(NonIndexablePointerFormat, 2);
  const vlInt index = rawHashBitsOf(cls);
  vlInt x = newPointers(index, 2), y = newPointers(index, 2);
  store(x, 0, y);
  vlInt roots = newArrayOf(1);
  store(roots, 0, x);
  h.roots[0] = roots;
  ASSERT_EQ(0, storeSegment());
  EXPECT_EQ(index, rawHashBitsOf(cls)) << "its hash is restored";
  const vlInt data = firstFixedField(h.roots[1]) + 8;
  const vlInt classCopy = addressAfter(data);  // right after the roots copy
  EXPECT_EQ(0, rawHashBitsOf(classCopy));
  EXPECT_TRUE(isRemembered(classCopy));
  EXPECT_EQ(integerObjectOf((NonIndexablePointerFormat << 16) | 2), fetchPointerofObject(ClassFormatIndex, classCopy));
  const vlInt xCopy = data + fetchPointerofObject(0, data);
  EXPECT_EQ(16 + (classCopy - data) / 8, classIndexOf(xCopy));

  vlInt loaded = 0;
  ASSERT_EQ(0, load(h.roots[1], h.roots[2], &loaded));
  vlInt newX = fetchPointerofObject(0, loaded);
  vlInt newClass = fetchClassOf(newX);
  EXPECT_EQ(classCopy, newClass);
  EXPECT_NE(index, classIndexOf(newX));
  EXPECT_EQ(classIndexOf(newX), rawHashBitsOf(newClass));
  EXPECT_EQ(newClass, classAtIndex(classIndexOf(newX)));
  EXPECT_FALSE(isRemembered(newClass));
  EXPECT_EQ(classIndexOf(newX), classIndexOf(fetchPointerofObject(0, newX)));
  EXPECT_EQ(cls, classAtIndex(index)) << "the original stays";
  EXPECT_EQ("", heapCheckOutput());
}

// The copies must end before the word array does, and what is left over may
// not be 1 to 11 bytes.
TEST_F(ImageSegments, WordArraySizeBoundaries) {
  makeGraph(false);
  ASSERT_EQ(0, storeSegment());
  const vlInt used = numSlotsOf(h.roots[1]);
  struct Row {
    vlInt expected, words;
  } rows[] = {{17, used - 2}, {17, used}, {17, used + 1}, {17, used + 2}, {0, used + 3}, {0, used + 4}, {0, used + 40}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words - used);
    const vlInt hashA = rawHashBitsOf(fetchPointerofObject(0, h.roots[0]));
    EXPECT_EQ(row.expected, storeSegment(row.words));
    EXPECT_EQ(hashA, rawHashBitsOf(fetchPointerofObject(0, h.roots[0])));
    if (row.expected == 0) {
      EXPECT_EQ(used, numSlotsOf(h.roots[1]));
    }
    EXPECT_EQ("", heapCheckOutput());
  }
}

// A root held twice is stored once, and so is the array of roots among its
// own roots; nil among the roots stays outside, so that the segment's nil
// slots still mean nil after loading.
TEST_F(ImageSegments, RootsHeldTwiceAndNilRoots) {
  vlInt a = newArrayOf(1);
  vlInt roots = newArrayOf(4);
  store(roots, 0, a);
  store(roots, 2, a);
  store(roots, 3, roots);
  h.roots[0] = roots;
  ASSERT_EQ(0, storeSegment());
  const vlInt data = firstFixedField(h.roots[1]) + 8;
  EXPECT_EQ(fetchPointerofObject(0, data), fetchPointerofObject(2, data));
  EXPECT_EQ(2 + 6 + 4, numSlotsOf(h.roots[1])) << "the version words, the roots copy and one copy of a";
  vlInt loaded = 0;
  ASSERT_EQ(0, load(h.roots[1], h.roots[2], &loaded));
  EXPECT_EQ(nilObj, fetchPointerofObject(1, loaded));
  vlInt newA = fetchPointerofObject(0, loaded);
  EXPECT_EQ(newA, fetchPointerofObject(2, loaded));
  EXPECT_EQ(loaded, fetchPointerofObject(3, loaded));
  EXPECT_EQ(nilObj, fetchPointerofObject(0, newA));
  EXPECT_EQ("", heapCheckOutput());
}

// Cutting the out-pointer array to what it holds may leave an 8-byte rest;
// the array then keeps a nil or two beyond the out-pointers instead.
TEST_F(ImageSegments, OutPointerArrayIsCutWithoutAnEightByteRest) {
  makeGraph(false);
  ASSERT_EQ(0, storeSegment());
  const vlInt found = numSlotsOf(h.roots[2]);
  std::vector<vlInt> exact;
  for (vlInt i = 0; i < found; i++) exact.push_back(fetchPointerofObject(i, h.roots[2]));
  for (vlInt extra = 0; extra <= 5; extra++) {
    SCOPED_TRACE(extra);
    ASSERT_EQ(0, storeSegment(400, found + extra));
    const vlInt outs = h.roots[2];
    ASSERT_GE(numSlotsOf(outs), found);
    EXPECT_LE(numSlotsOf(outs), found + 2);
    for (vlInt i = 0; i < numSlotsOf(outs); i++)
      EXPECT_EQ(i < found ? exact[static_cast<size_t>(i)] : nilObj, fetchPointerofObject(i, outs));
    EXPECT_EQ("", heapCheckOutput());
    vlInt loaded = 0;
    EXPECT_EQ(0, load(h.roots[1], outs, &loaded));
  }
}

TEST_F(ImageSegments, StoreRefusals) {
  Graph5 g = makeGraph(false);
  const vlInt hashA = rawHashBitsOf(g.a), hashD = rawHashBitsOf(g.d);
  EXPECT_EQ(PrimErrBadIndex, storeSegment(400, 1)) << "out-pointer array too small";
  EXPECT_EQ(PrimErrBadIndex, storeSegment(400, 0));
  EXPECT_EQ(hashA, rawHashBitsOf(g.a));
  EXPECT_EQ(hashD, rawHashBitsOf(g.d));
  EXPECT_FALSE(isMarked(g.a) || isMarked(g.d) || isMarked(nilObj));
  EXPECT_EQ("", heapCheckOutput());
  vlInt words = newPointers(WordArrayIndex, 100), outs = newArrayOf(10), bytes = newBytes(40);
  for (auto args : {std::vector<vlInt>{nilObj, g.roots, bytes, outs}, {nilObj, g.roots, words, words},
                    {nilObj, integerObjectOf(1), words, outs}, {nilObj, outs, words, outs}}) {
    EXPECT_EQ(PrimErrGenericFailure, callPrim(98, {args[0], args[1], args[2], args[3]}));
  }
  EXPECT_EQ(PrimErrGenericFailure, callPrim(99, {nilObj, bytes, outs}));
  EXPECT_EQ(PrimErrGenericFailure, callPrim(99, {nilObj, words, integerObjectOf(3)}));
}

// Offsets of copies are kept in 24 bits: a copy 16 MB or more after word 2 fails.
TEST(ImageSegmentLimits, ACopyTooFarIntoTheWordArrayFailsWithLimitExceeded) {
  GCTestHeap h;
  installSelectorForByteOrder();
  const vlInt bigBytes = 1 << 24;
  vlInt big = newBytes(bigBytes, true);
  vlInt small = newArrayOf(1);
  vlInt roots = newArrayOf(2);
  store(roots, 0, big);
  store(roots, 1, small);
  h.roots[0] = roots;
  h.roots[1] = newPointers(WordArrayIndex, bigBytes / 4 + 64, true);
  h.roots[2] = newArrayOf(20);
  const vlInt hashBig = rawHashBitsOf(big);
  EXPECT_EQ(PrimErrLimitExceeded, callPrim(98, {nilObj, h.roots[0], h.roots[1], h.roots[2]}));
  EXPECT_EQ(hashBig, rawHashBitsOf(big));
  EXPECT_FALSE(isMarked(big) || isMarked(small));
  EXPECT_EQ("", heapCheckOutput());
  stackPointer = nullptr;
}

TEST_F(ImageSegments, StoreWithoutAFreeChunkFailsWithNoMemory) {
  makeGraph(false);
  h.roots[1] = newPointers(WordArrayIndex, 400);
  h.roots[2] = newArrayOf(20);
  fullGC();  // the mark stack's page exists from now on
  while (vlInt chunk = allocateLargestFreeChunk()) {
    totalFreeOldSpace -= static_cast<uvlInt>(bytesInObject(chunk));
    formatAsWordObject(startOfObject(chunk), static_cast<uvlInt>(bytesInObject(chunk)));
  }
  EXPECT_EQ(PrimErrNoMemory, callPrim(98, {nilObj, h.roots[0], h.roots[1], h.roots[2]}));
  EXPECT_EQ("", heapCheckOutput());
}

// Word layout of the stored graph (no object reaches 255 slots): word 2 the
// roots copy's header, 4 and 5 its slots, 6 the next object's header.
constexpr size_t RootsHeader = 2, RootsSlot0 = 4, SecondHeader = 6;

TEST_F(ImageSegments, MalformedSegmentsFailWithTheirCodeAndChangeNothing) {
  makeGraph(false);
  ASSERT_EQ(0, storeSegment());
  const std::vector<uvlInt> good = wordsOf(h.roots[1]);
  const vlInt outs = h.roots[2];
  // Where d and nil are among the out-pointers.
  struct Outs {
    uvlInt d = ~0u, nil = ~0u;
  } at;
  for (vlInt i = 0; i < numSlotsOf(outs); i++) {
    if (fetchPointerofObject(i, outs) == h.roots[3]) at.d = static_cast<uvlInt>(i);
    if (fetchPointerofObject(i, outs) == nilObj) at.nil = static_cast<uvlInt>(i);
  }
  ASSERT_NE(~0u, at.d);
  ASSERT_NE(~0u, at.nil);
  using Edit = void (*)(std::vector<uvlInt>&, const Outs&);
  struct Row {
    vlInt expected;
    const char* what;
    Edit edit;
  } rows[] = {
      {3, "wrong version", [](std::vector<uvlInt>& w, const Outs&) { w[0] = 6520; }},
      // As a big-endian heap writes it: its version word carries 'd'.
      {3, "other byte order", [](std::vector<uvlInt>& w, const Outs&) {
         w[0] = w[1] = ImageSegmentFormatVersion | ('d' << 24);
         for (uvlInt& x : w) x = __builtin_bswap32(x);
       }},
      {3, "other byte-order byte", [](std::vector<uvlInt>& w, const Outs&) { w[0] ^= 0x80000000u; }},
      {4, "no objects", [](std::vector<uvlInt>& w, const Outs&) { w.resize(2); }},
      {4, "truncated", [](std::vector<uvlInt>& w, const Outs&) { w.resize(w.size() - 2); }},
      {4, "odd tail", [](std::vector<uvlInt>& w, const Outs&) { w.push_back(0); }},
      {4, "body past the end", [](std::vector<uvlInt>& w, const Outs&) { w[RootsHeader + 1] |= 0xFE000000u; }},
      {4, "overflow count past the end", [](std::vector<uvlInt>& w, const Outs&) {
         w.insert(w.begin() + RootsHeader, {0x7FFFFFF0u, 0xFF000000u});
         w[RootsHeader + 3] |= 0xFF000000u;
       }},
      {6, "overflow word without its marker", [](std::vector<uvlInt>& w, const Outs&) {
         w.insert(w.begin() + RootsHeader, {2u, 0xFF000001u});
         w[RootsHeader + 3] |= 0xFF000000u;
       }},
      {4, "class index below 16", [](std::vector<uvlInt>& w, const Outs&) { w[RootsHeader] = (w[RootsHeader] & ~0x3FFFFFu) | 3; }},
      {4, "class out-pointer beyond the array", [](std::vector<uvlInt>& w, const Outs&) { w[RootsHeader] = (w[RootsHeader] & ~0x3FFFFFu) | 0x200010u | 99; }},
      {6, "class out-pointer not a class", [](std::vector<uvlInt>& w, const Outs& o) { w[RootsHeader] = (w[RootsHeader] & ~0x3FFFFFu) | (0x200010u + o.d); }},
      // Empty class-table entries hold nil: nil must not pass for the class there.
      {6, "class out-pointer nil", [](std::vector<uvlInt>& w, const Outs& o) { w[RootsHeader] = (w[RootsHeader] & ~0x3FFFFFu) | (0x200010u + o.nil); }},
      {6, "class inside the segment that is not a class", [](std::vector<uvlInt>& w, const Outs&) { w[SecondHeader] = (w[SecondHeader] & ~0x3FFFFFu) | 16; }},
      {6, "class inside an object's body", [](std::vector<uvlInt>& w, const Outs&) { w[SecondHeader] = (w[SecondHeader] & ~0x3FFFFFu) | 17; }},
      {4, "class beyond the end", [](std::vector<uvlInt>& w, const Outs&) { w[SecondHeader] = (w[SecondHeader] & ~0x3FFFFFu) | 0x1FFFFF; }},
      {4, "slot out-pointer beyond the array", [](std::vector<uvlInt>& w, const Outs&) { w[RootsSlot0] = 0x80000000u + 4 * 99; }},
      {6, "slot not on an 8-byte boundary", [](std::vector<uvlInt>& w, const Outs&) { w[RootsSlot0] = 4; }},
      {6, "slot into an object's body", [](std::vector<uvlInt>& w, const Outs&) { w[RootsSlot0] = 8; }},
      {4, "slot beyond the end", [](std::vector<uvlInt>& w, const Outs&) { w[RootsSlot0] = 0x7FFFFFF8u; }},
      {6, "marked object", [](std::vector<uvlInt>& w, const Outs&) { w[SecondHeader + 1] |= MarkedBit; }},
      {6, "forwarder format", [](std::vector<uvlInt>& w, const Outs&) { w[SecondHeader] = (w[SecondHeader] & ~(0x1Fu << 24)) | (7u << 24); }},
      {6, "unknown format", [](std::vector<uvlInt>& w, const Outs&) { w[SecondHeader] = (w[SecondHeader] & ~(0x1Fu << 24)) | (6u << 24); }},
      {6, "method without a SmallInteger header", [](std::vector<uvlInt>& w, const Outs&) { w[RootsHeader] = (w[RootsHeader] & ~(0x1Fu << 24)) | (24u << 24); }},
  };
  const vlInt classTableIndexBefore = classTableIndex;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uvlInt> bad = good;
    row.edit(bad, at);
    vlInt words = wordArrayOf(bad);
    h.roots[5] = words;
    vlInt loaded = 0;
    EXPECT_EQ(row.expected, load(words, outs, &loaded));
    EXPECT_EQ(bad, wordsOf(words)) << "the word array is as it was";
    EXPECT_FALSE(isOopForwarded(words));
    EXPECT_EQ(classTableIndexBefore, classTableIndex);
    EXPECT_EQ("", heapCheckOutput());
  }
  // The untouched segment still loads after all that.
  vlInt loaded = 0;
  EXPECT_EQ(0, load(wordArrayOf(good), outs, &loaded));
}

// A context travels with the slots up to its stack pointer; the words above
// it hold no encoded pointers and arrive as nil.
TEST_F(ImageSegments, AContextArrivesWithNilAboveItsStackPointer) {
  vlInt context = newContext(2);
  vlInt stale = newArrayOf(1);
  h.roots[4] = stale;
  store(context, CtxtTempFrameStart, integerObjectOf(5));
  store(context, CtxtTempFrameStart + 1, h.roots[4]);
  store(context, CtxtTempFrameStart + 4, stale);  // above the stack pointer
  vlInt roots = newArrayOf(1);
  store(roots, 0, context);
  h.roots[0] = roots;
  ASSERT_EQ(0, storeSegment());
  vlInt loaded = 0;
  ASSERT_EQ(0, load(h.roots[1], h.roots[2], &loaded));
  vlInt copy = fetchPointerofObject(0, loaded);
  EXPECT_EQ(ContextIndex, classIndexOf(copy));
  EXPECT_EQ(integerObjectOf(2), fetchPointerofObject(StackPointerIndex, copy));
  EXPECT_EQ(integerObjectOf(5), fetchPointerofObject(CtxtTempFrameStart, copy));
  EXPECT_EQ(stale, fetchPointerofObject(CtxtTempFrameStart + 1, copy));
  EXPECT_EQ(nilObj, fetchPointerofObject(CtxtTempFrameStart + 4, copy));
  EXPECT_EQ("", heapCheckOutput());
}

// A class of the segment that is referred to but not among the classes
// right after the roots would be left without a class index.
TEST_F(ImageSegments, AClassOutsideTheLeadingRunIsRefused) {
  const vlInt index = rawHashBitsOf(makeLaterPageClass(NonIndexablePointerFormat, 2));
  vlInt x = newPointers(index, 2);
  vlInt roots = newArrayOf(1);
  store(roots, 0, x);
  h.roots[0] = roots;
  ASSERT_EQ(0, storeSegment());
  std::vector<uvlInt> w = wordsOf(h.roots[1]);
  w[RootsHeader + 4] &= ~RememberedBit;  // the class, right after the roots copy (1 slot: 4 words)
  vlInt words = wordArrayOf(w);
  h.roots[5] = words;
  vlInt loaded = 0;
  EXPECT_EQ(PrimErrInappropriate, load(words, h.roots[2], &loaded));
  EXPECT_EQ(w, wordsOf(words));
  EXPECT_EQ("", heapCheckOutput());
}

}  // namespace
