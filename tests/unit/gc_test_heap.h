// A test heap for the collectors: the object-memory test heap with a class
// table holding real classes (so that the heap checks find every class), a
// special objects array, root variables registered as extra roots, and
// helpers that build objects of every kind and take a picture of the graph
// reachable from the roots that collections must not change.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/test_heap.h"
#include "vm/vltypes.h"

// Class indices of the fixture's classes (all in class-table page 0).
constexpr vlInt UndefinedObjectIndex = 40;  // nil, false and true take 40, 41, 42
constexpr vlInt MetaclassIndex = 45;         // the class of every class, its own instance
constexpr vlInt PlainObjectIndex = 46;       // 4 fixed pointer fields
constexpr vlInt WeakArrayIndex = 47;         // 1 fixed strong field, then weak slots
constexpr vlInt EphemeronIndex = 48;         // key, value, and one more field
constexpr vlInt ByteArrayIndex = 49;
constexpr vlInt WordArrayIndex = 50;
constexpr vlInt ArrayIndex = 51;
constexpr vlInt ContextIndex = 36;
constexpr vlInt PlainObjectFields = 4;
constexpr vlInt WeakArrayFixedFields = 1;
constexpr vlInt EphemeronFields = 3;

struct GCTestHeapOptions {
  vlInt edenBytes = 128 * 1024;
  uvlInt oldSpaceBytes = 4 * 1024 * 1024;
  vlInt rememberedSetSlots = 64;
};

struct GCTestHeap {
  explicit GCTestHeap(const GCTestHeapOptions& options = {});
  ~GCTestHeap();

  TestHeap heap;
  static constexpr int NumRoots = 8;
  vlInt roots[NumRoots];   // registered with addGCRoot
  vlInt nextHash = 1000;   // identity hashes double as object identities
};

// A class object at the index with the given instSpec and fixed fields.
vlInt makeClassAt(vlInt index, vlInt instSpec, vlInt fixedFields);
// A new object (young unless old is set or it does not fit eden) with pointer
// slots nil and other slots zero, carrying a fresh identity hash. Old space is
// grown when full.
vlInt newPointers(vlInt classIndex, vlInt slots, bool old = false);
vlInt newArrayOf(vlInt slots, bool old = false);
vlInt newBytes(vlInt bytes, bool old = false);
vlInt newWeakArray(vlInt weakSlots, bool old = false);
vlInt newEphemeron(vlInt key, vlInt value, bool old = false);
// An unmarried context with the given stack pointer (slots 6 .. 5 + sp nil).
vlInt newContext(vlInt stackPointer, bool old = false);

// Stores through the write barrier.
void store(vlInt obj, vlInt index, vlInt value);
vlInt slot(vlInt obj, vlInt index);

// Runs fn with stdout captured and answers what it printed.
std::string capturedOutput(void (*fn)(void*), void* data);
// Runs every heap check with all of checkForLeaks's bits set and answers
// their output (empty for a sound heap).
std::string heapCheckOutput();
// The bytes of the free chunks of old space, by walking it.
uvlInt freeBytesByWalking();
// An exact remembered set: every member flagged and old, every flagged old
// object a member once, and every old object referring to a young one a
// member. Answers a description of the first fault, or "".
std::string rememberedSetFault();

// The graph reachable from the roots, by identity hash.
struct GraphNode {
  vlInt classIndex;
  vlInt format;
  vlInt numSlots;
  std::vector<vlInt> slots;      // identity hash of an object (tagged as a SmallInteger), or an immediate
  std::vector<bool> weak;        // per slot
  uvlLong bytesChecksum;         // for bits objects
  bool young;
};
struct Graph {
  std::map<vlInt, GraphNode> nodes;
  // Identities reachable through strong slots only from the roots, and from
  // the roots and the objects waiting to be finalised (which a full
  // collection keeps alive as well).
  std::set<vlInt> strong;
  std::set<vlInt> kept;
};
// The graph from the root variables, the remap buffer and the special objects
// array, looking through forwarders. forwardersSeen counts the forwarders met.
// (Objects waiting to be finalised are not roots here: a scavenge may queue an
// ephemeron that only garbage in old space referred to.)
Graph reachableGraph(int* forwardersSeen = nullptr);
// Compares a graph taken after a collection with one taken before: equal
// except that weak slots may have been nilled (and must be when
// weakMustBeExact and the referent is not strongly reachable); answers "" or
// the first difference.
std::string graphDifference(const Graph& before, const Graph& after, bool weakMustBeExact);
