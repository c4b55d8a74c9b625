// The heap checks: each corruption of a sound heap is reported by its line,
// a sound heap prints nothing, nothing runs while checkForLeaks is 0; the
// okay checks, free-tree validation, the heap map and a few printers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/host/heap_map.h"
#include "tests/unit/gc_test_heap.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_roots.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"

namespace {

// Damages a sound heap in one way at a time, captures what the checks print and looks for the line
// that names the damage. The parameterized test takes a fresh heap for each row of the corruptions
// table and runs the checks first switched off, then on. The remaining tests call single checks,
// the heap map and the printers directly. checkForLeaks is a global switch, so a test that turns
// it on sets it back to 0 before it ends.
std::string hex(vlInt value) { return hexText(value).text; }

// The expected line is built by apply and not kept in the table, because it contains object
// addresses that exist only once the heap has been set up.
struct Corruption {
  const char* name;
  // Damages the heap; answers a line the checks must print.
  std::function<std::string(GCTestHeap&)> apply;
};

const Corruption corruptions[] = {
    {"a remembered old object missing from the set",
     [](GCTestHeap& h) {
       vlInt old = newArrayOf(1, true);
       h.roots[0] = old;
       // Sets the header bit without entering the object in rememberedSet. The walk then counts
       // one remembered object and the set holds none, which gives the second line about the count
       // mismatch.
       setIsRememberedOfto(old, true);
       return "remembered object " + hex(old) + " is not in remembered table\nroot count mismatch. #heap roots 1; #roots 0";
     }},
    {"an old object holding a young one without being remembered",
     [](GCTestHeap& h) {
       vlInt old = newArrayOf(1, true);
       h.roots[0] = old;
       // The unchecked store skips the step that would remember old for holding a young object;
       // the ordinary store would leave nothing to report.
       storePointerUncheckedofObjectwithValue(0, old, newArrayOf(1));
       return "unremembered object " + hex(old) + " contains young oop(s)";
     }},
    {"a young object with the remembered bit",
     [](GCTestHeap& h) {
       vlInt young = newArrayOf(1);
       h.roots[0] = young;
       setIsRememberedOfto(young, true);
       return "young object " + hex(young) + " is remembered";
     }},
    {"a slot referring into a free chunk",
     [](GCTestHeap& h) {
       vlInt old = newArrayOf(1, true);
       h.roots[0] = old;
       storePointerUncheckedofObjectwithValue(0, old, findLargestFreeChunk());
       return "object leak in " + hex(old) + " @ 0 = " + hex(findLargestFreeChunk()) + " is free";
     }},
    {"a slot referring to no object",
     [](GCTestHeap& h) {
       vlInt old = newArrayOf(2, true);
       h.roots[0] = old;
       // old + 8 is the address of the array's first slot, just after its 8-byte header: properly
       // aligned, but not the start of an object.
       storePointerUncheckedofObjectwithValue(1, old, old + 8);
       return "object leak in " + hex(old) + " @ 1 = " + hex(old + 8);
     }},
    {"an object whose class index names no class",
     [](GCTestHeap& h) {
       vlInt obj = newArrayOf(1, true);
       h.roots[0] = obj;
       setClassIndexOfto(obj, 77);
       return "object leak in " + hex(obj) + " invalid class index 77 -> nilObj";
     }},
    {"a forwarder to no object",
     [](GCTestHeap& h) {
       vlInt obj = newArrayOf(2, true);
       h.roots[0] = obj;
       // Turns obj into a forwarder by rewriting its low header word while keeping the bits in the
       // mask. Slot 0 then serves as the forwarding pointer.
       longAtput(obj, static_cast<vlInt>((headerWord0(obj) & HeaderKeptBitsMask) + 0x07000008u));
       // The array takes 16 bytes, an 8-byte header and two 4-byte slots, so obj + 16 is the first
       // address past it.
       storePointerUncheckedofObjectwithValue(0, obj, obj + 16);
       return "object leak in forwarder " + hex(obj) + " to unmapped " + hex(obj + 16);
     }},
    {"an extra root holding no object",
     [](GCTestHeap& h) {
       // The report counts the extra roots from 1, so h.roots[3] appears as entry 4.
       h.roots[3] = newArrayOf(1, true) + 8;
       return "object leak in extraRoots @ 4 => " + hex(h.roots[3]);
     }},
    {"a misaligned remap-buffer entry",
     [](GCTestHeap&) {
       // Objects start at multiples of 8, so adding 4 breaks the alignment. The remap buffer is
       // filled from index 1, hence the entry read in the next line.
       pushRemappableOop(newArrayOf(1, true) + 4);
       return "misaligned remapRoot @ 1 = " + hex(remapBuffer[1]);
     }},
    {"a free-list head on a live object",
     [](GCTestHeap& h) {
       vlInt obj = newArrayOf(1, true);
       h.roots[0] = obj;
       freeLists[5] = obj;
       return "leak in free list 5 to non-free " + hex(obj);
     }},
    {"a remembered-set entry that is young",
     [](GCTestHeap& h) {
       vlInt young = newArrayOf(1);
       h.roots[0] = young;
       // Written straight into the set, since only old objects belong there.
       rememberedSet[rememberedSetSize++] = young;
       return "non-root in remembered set @ 0 = " + hex(young);
     }},
};

// The parameter is an index into corruptions; the range at the instantiation follows the table's
// size, so a new row is run without further changes.
class HeapCheckCorruptions : public testing::TestWithParam<int> {};

TEST_P(HeapCheckCorruptions, AreReportedByTheirLine) {
  const Corruption& c = corruptions[GetParam()];
  SCOPED_TRACE(c.name);
  GCTestHeap h;
  // Shows that the heap is sound beforehand, so whatever is reported later comes from the row's
  // damage.
  ASSERT_EQ("", heapCheckOutput());
  std::string expected = c.apply(h);
  // Nothing runs while checkForLeaks is 0.
  std::string quiet = capturedOutput(
      [](void*) {
        // The damage is already in place here, so silence shows that the switch stops the checks,
        // not that there was nothing to find.
        checkForLeaks = 0;
        runLeakCheckerFor(0x3F);
        runLeakCheckerForFreeSpace(0);
      },
      nullptr);
  EXPECT_EQ("", quiet);
  std::string output = heapCheckOutput();
  // Looks for the line within the output because one damage can set off several reports.
  EXPECT_NE(std::string::npos, output.find(expected)) << output;
  // Some rows write these globals directly. They are cleared after each row, whether it used them
  // or not, so that no bad entry outlives its heap.
  remapBufferCount = 0;
  freeLists[5] = 0;
  rememberedSetSize = 0;
}

INSTANTIATE_TEST_SUITE_P(Table, HeapCheckCorruptions, testing::Range(0, static_cast<int>(std::size(corruptions))));

TEST(HeapChecks, AnswerWhetherAllWasWell) {
  GCTestHeap h;
  checkForLeaks = LeakCheckFullGC;
  EXPECT_EQ(1, runLeakCheckerFor(LeakCheckFullGC));
  vlInt old = newArrayOf(1, true);
  h.roots[0] = old;
  setIsRememberedOfto(old, true);
  // Captured only to keep the expected complaint out of the test log; the answer 0 is what counts.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, runLeakCheckerFor(LeakCheckFullGC));
  testing::internal::GetCapturedStdout();
  setIsRememberedOfto(old, false);
  checkForLeaks = 0;
}

// A method just allocated has 0 in its header slot until the header is
// stored: the checks read it as a header, never as a machine-code record.
TEST(HeapChecks, AcceptAMethodWhoseHeaderIsStillZero) {
  GCTestHeap h;
  constexpr vlInt MethodClassIndex = 55;
  makeClassAt(MethodClassIndex, FirstCompiledMethodFormat, 0);
  // The first round holds the method directly in a root, the second through a slot of an old
  // array.
  for (bool old : {false, true}) {
    vlInt method = allocateSlotsformatclassIndex(4, FirstCompiledMethodFormat, MethodClassIndex);
    ASSERT_NE(0, method);
    // 0 is neither a tagged SmallInteger nor the address of an object, so a check that treated
    // these slots as ordinary references would complain.
    for (vlInt i = 0; i < 4; i++) storePointerUncheckedofObjectwithValue(i, method, 0);
    if (old) {
      vlInt holder = newArrayOf(1, true);
      h.roots[0] = holder;
      store(holder, 0, method);
    } else {
      h.roots[0] = method;
    }
    EXPECT_EQ(0, methodHeaderOfMaybeJexed(method));
    // A header of 0 declares no literals, so the header slot alone counts as a pointer slot and
    // the other three are not checked as references.
    EXPECT_EQ(1, numPointerSlotsOf(method));
    checkForLeaks = LeakCheckFullGC;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, checkOkayFields(method));
    EXPECT_EQ(1, runLeakCheckerFor(LeakCheckFullGC));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    checkForLeaks = 0;
  }
}

TEST(FreeTree, EmptyIsValidAndABadParentIsFound) {
  GCTestHeap h;
  ASSERT_TRUE(validFreeTree());
  // Entry 0 of freeLists holds the root of the tree of large chunks, not a list.
  vlInt root = freeLists[0];
  ASSERT_NE(0, root);
  // The root must have parent 0; naming itself as parent is the smallest break of that rule.
  storePointerUncheckedofObjectwithValue(FreeChunkParentIndex, root, root);
  EXPECT_STREQ("bad parent", validFreeTreeChunkparent(root, 0));
  // The link is repaired before the tree is detached, so that the root put back below is sound
  // again.
  storePointerUncheckedofObjectwithValue(FreeChunkParentIndex, root, 0);
  freeLists[0] = 0;
  EXPECT_TRUE(validFreeTree());
  freeLists[0] = root;
  EXPECT_EQ(1, checkTraversableSortedFreeList());  // no sorted list outside a collection
}

TEST(OkayChecks, AcceptSoundObjectsAndNameWhatIsWrongWithOthers) {
  GCTestHeap h;
  vlInt old = newArrayOf(1, true);
  setIsRememberedOfto(old, true);
  // The remembered bit and the entry in the set must agree, so both are made by hand before the
  // object can pass as sound.
  rememberedSet[rememberedSetSize++] = old;
  setIsPinnedOfto(old, true);
  EXPECT_EQ(1, checkOkayOop(old));
  EXPECT_EQ(1, checkOkayFields(old));
  EXPECT_EQ(1, checkOkayOop(integerObjectOf(3)));
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, checkOkayOop(findLargestFreeChunk()));
  // The free chunk is a real heap address that holds no object; old + 4 fails earlier, on its
  // alignment.
  EXPECT_EQ(0, checkOkayOop(old + 4));
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, output.find("oop " + hex(findLargestFreeChunk()) + " is a free chunk, or bridge, not an object"));
  EXPECT_NE(std::string::npos, output.find("oop " + hex(old + 4) + " is not a valid address"));
  EXPECT_EQ(1, checkAllAccessibleObjectsOkay());
}

TEST(HeapMap, MarksWordsInPagesMadeOnFirstUse) {
  clearHeapMap();
  EXPECT_EQ(0, heapMapAtWord(0x7F000000));  // never touched
  heapMapAtWordPut(0x00000004, 1);
  EXPECT_NE(0, heapMapAtWord(0x00000004));
  // Addresses 0 and 8 are the words on either side of 4: a mark covers one 4-byte word and does
  // not spill over.
  EXPECT_EQ(0, heapMapAtWord(0x00000000));
  EXPECT_EQ(0, heapMapAtWord(0x00000008));
  heapMapAtWordPut(0x01000000, 1);
  EXPECT_NE(0, heapMapAtWord(0x01000000));
  heapMapAtWordPut(0x01000000, 0);
  EXPECT_EQ(0, heapMapAtWord(0x01000000));
  clearHeapMap();
  EXPECT_EQ(0, heapMapAtWord(0x00000004));
  // 6 and 2 are not multiples of 4. The death tests run the call in a child process, so the abort
  // does not end this one.
  EXPECT_DEATH(heapMapAtWord(0x00000006), "misaligned word");
  EXPECT_DEATH(heapMapAtWordPut(0x00000002, 1), "misaligned word");
}

TEST(Printers, ShowHeadersAndFreeChunks) {
  GCTestHeap h;
  vlInt obj = newArrayOf(3, true);
  setIsPinnedOfto(obj, true);
  testing::internal::CaptureStdout();
  printHeaderOf(obj);
  printFreeChunk(findLargestFreeChunk());
  printObjStack(nilObj);
  std::string output = testing::internal::GetCapturedStdout();
  char expected[160];
  // In mgPri a capital letter shows a bit that is set: here only P, for the pin set above.
  snprintf(expected, sizeof expected, "%s hdr8 slots 3 mgPri hash %s fmt 2 cidx %s\n", hex(obj).c_str(),
           hex(rawHashBitsOf(obj)).c_str(), hex(ArrayIndex).c_str());
  EXPECT_NE(std::string::npos, output.find(expected)) << output;
  EXPECT_NE(std::string::npos, output.find("freeChunk " + hex(findLargestFreeChunk()) + " bytes ")) << output;
  EXPECT_NE(std::string::npos, output.find("nil\n"));
}

}  // namespace
