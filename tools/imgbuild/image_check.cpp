// The image check: header and segments, every object's header and pointers,
// the class table and classes, method dictionaries and methods, free lists
// and tree, the special objects and the scheduler with its processes.
#include "imgbuild/image_check.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "imgbuild/object_format.h"

namespace imgbuild {

using namespace fmt;

namespace {

// Walks a loaded image that it only reads and gathers one line of text per fault in faults_. Most
// checks go on after a fault; one returns early when the object it depends on is too malformed to
// read further. The parts share state, so run() has to call them in its order: the class table
// fills classes_, and the special objects decide whether the scheduler can be looked at.
class Checker {
 public:
  explicit Checker(const Image& img) : img_(img) {}
  std::vector<std::string> run();

 private:
  void fault(const std::string& text) { faults_.push_back(text); }
  std::string what(uint32_t obj) const { return hex(obj) + " (" + img_.describe(obj) + ")"; }
  // Immediates are ruled out first because they hold a value and no address. A free chunk is a
  // heap entry too, so its class index has to be excluded as well.
  bool isObject(uint32_t oop) const {
    return !isImmediate(oop) && img_.isEntry(oop) && img_.classIndexOf(oop) != kFreeChunkClassIndex;
  }
  bool isPointers(uint32_t oop) const { return isObject(oop) && img_.formatOf(oop) <= kEphemeron; }
  // A test of shape, not proof of a class. The conditions run left to right, so the format slot is
  // fetched only from a pointer object with at least three slots.
  bool couldBeClass(uint32_t oop) const {
    return isPointers(oop) && img_.numSlotsOf(oop) >= 3 && isSmallInteger(img_.fetchPointer(oop, kClassFormatSlot));
  }
  bool isMethod(uint32_t oop) const { return isObject(oop) && img_.formatOf(oop) >= kCompiledMethod; }
  uint32_t nil() const { return img_.nilObj(); }
  // The caller must have seen couldBeClass succeed for cls; otherwise the slot may hold something
  // that is not a SmallInteger and the decoded value means nothing.
  uint32_t classFormatValue(uint32_t cls) const {
    return static_cast<uint32_t>(smallIntegerValue(img_.fetchPointer(cls, kClassFormatSlot)));
  }

  void checkSegments();
  void checkEntries();
  void checkClassTable();
  void checkClasses();
  void checkMethod(uint32_t m);
  void checkMethodDictionary(uint32_t cls, uint32_t dict);
  void checkFreeSpace();
  void checkSpecialObjects();
  void checkContext(uint32_t ctx);
  void checkScheduler();

  // Held by reference, so the image has to outlive the checker.
  const Image& img_;
  std::vector<std::string> faults_;
  uint32_t numPages_ = 0;
  // Set once the special objects array is known to be an Array with enough slots. It says nothing
  // about the values in those slots, which checkScheduler tests for itself.
  bool specialsOk_ = false;
  // Filled by checkClassTable, then read by checkClasses and checkSpecialObjects. Being a set, it
  // holds a class that occupies two table entries once, so its methods are checked once.
  std::set<uint32_t> classes_;  // every class in the table
};

// The last segment must carry the final bridge words exactly, while an earlier one may end either
// with them or with words that describe a gap before the next segment.
void Checker::checkSegments() {
  const auto& segs = img_.segments();
  const auto& h = img_.header();
  if (h.headerSize != kImageHeaderSize) fault("header size " + std::to_string(h.headerSize) + ", not 64");
  for (size_t s = 0; s < segs.size(); ++s) {
    const auto& seg = segs[s];
    std::string name = "segment " + std::to_string(s) + " at " + hex(seg.start);
    // The size counts the bridge as well, so a segment no larger than the bridge has no room for
    // objects.
    if (seg.size <= kBridgeBytes) fault(name + " holds no objects");
    bool last = s + 1 == segs.size();
    if (last) {
      if (seg.endWords[0] != kBridgeWord0 || seg.endWords[1] != kBridgeLastWord1 || seg.endWords[2] != 0 ||
          seg.endWords[3] != 0)
        fault(name + " (the last) does not end with the final bridge words");
      continue;
    }
    uint32_t gap = segs[s + 1].start - (seg.start + seg.size);
    // A non-zero top byte in the second end word marks the gap form. That word must then be the
    // exact overflow marker and there must be a real gap; without it the words must match the
    // final bridge.
    bool gapForm = (seg.endWords[1] >> 24) != 0;
    if (gapForm ? seg.endWords[1] != kOverflowMarker || gap == 0
                : seg.endWords[0] != kBridgeWord0 || seg.endWords[1] != kBridgeLastWord1)
      fault(name + " ends with malformed gap words");
    if (seg.endWords[3] != 0) fault(name + " has a non-zero last end word");
  }
  if (segs[0].start != h.oldBaseAddress) fault("the first segment does not start at the old base address");
}

// Takes each heap entry in turn and tests its header bits, then its format and size against its
// class, then its pointers. Free chunks and forwarders leave the loop early, since the later rules
// describe ordinary objects. Methods and contexts get their own checks at the end.
void Checker::checkEntries() {
  for (uint32_t obj : img_.entries()) {
    uint32_t w0 = img_.word0(obj), w1 = img_.word1(obj);
    uint32_t ci = fmt::classIndexOf(w0), f = fmt::formatOf(w0), n = img_.numSlotsOf(obj);
    // This slot byte means that the real count is kept in front of the header, and the word just
    // before the header must then hold the marker.
    if (slotByteOf(w1) == kOverflowSlots && img_.word(obj - 4) != kOverflowMarker)
      fault("object " + hex(obj) + ": its overflow word lacks the 0xFF000000 marker");
    if (ci == kFreeChunkClassIndex) {
      // Only the top byte of the second header word, the slot count, may be set in a free chunk.
      if (w0 != 0 || hashOf(w1) != 0 || (w1 & 0x00FFFFFF) != 0)
        fault("free chunk " + hex(obj) + " has header bits other than its size set");
      continue;
    }
    if ((w0 & kUnusedBit) || (w1 & kUnusedBit)) fault("object " + hex(obj) + " has an unused header bit set");
    if (w1 & kMarkedBit) fault("object " + hex(obj) + " is marked");
    if (w0 & kGreyBit) fault("object " + hex(obj) + " is grey");
    if (ci == kForwarderClassIndex || f == kForwarded) {
      fault("object " + hex(obj) + " is a forwarder");
      continue;
    }
    if (f == 6 || f == 8) fault("object " + hex(obj) + " has the unknown format " + std::to_string(f));
    // These low indices have no class behind them to compare with, so the two kinds of hidden
    // object are accepted by index alone.
    if (ci <= kLastHiddenClassIndex) {
      if (ci != kClassTablePageClassIndex && ci != kWordObjectClassIndex)
        fault("object " + hex(obj) + " has the reserved class index " + std::to_string(ci));
    } else {
      uint32_t cls = img_.classAtIndex(ci);
      if (!cls) {
        fault("object " + hex(obj) + " has class index " + std::to_string(ci) + " with no class");
      } else if (couldBeClass(cls)) {
        uint32_t spec = classFormatValue(cls);
        uint32_t is = instSpecOfClassFormat(spec), fixed = fixedFieldsOfClassFormat(spec);
        bool ok;
        // Pointer formats must match the class exactly. The formats for smaller elements come in
        // groups, because an object's format there also tells how much of its last slot is unused,
        // so each member of the group is accepted. A class format outside the groups fails.
        if (is <= kEphemeron) ok = f == is;
        else if (is == kSixtyFourBit) ok = f == kSixtyFourBit;
        else if (is == kThirtyTwoBit || is == kThirtyTwoBit + 1) ok = f == kThirtyTwoBit || f == kThirtyTwoBit + 1;
        else if (is >= kSixteenBit && is < kBytes) ok = f >= kSixteenBit && f < kBytes;
        else if (is >= kBytes && is < kCompiledMethod) ok = f >= kBytes && f < kCompiledMethod;
        else if (is >= kCompiledMethod) ok = f >= kCompiledMethod;
        else ok = false;
        // The slot count is judged only once the format fits. With 2 fixed fields, a fixed-pointer
        // instance must have exactly 2 slots, while the other pointer formats above it may have 2
        // or more.
        if (!ok)
          fault("object " + what(obj) + " has format " + std::to_string(f) + " but its class's instances have " +
                std::to_string(is));
        else if ((f == kFixedPointers && n != fixed) || (f > kFixedPointers && f <= kEphemeron && n < fixed))
          fault("object " + what(obj) + " has " + std::to_string(n) + " slots; its class has " +
                std::to_string(fixed) + " fixed fields");
      }
    }
    uint32_t pointers = img_.numPointerSlotsOf(obj);
    for (uint32_t i = 0; i < pointers; ++i) {
      uint32_t v = img_.fetchPointer(obj, i);
      if (isImmediate(v)) continue;
      // The entry test must come before the class index is read, because a value that is not an
      // entry has no header to read.
      if (!img_.isEntry(v)) fault("object " + what(obj) + " slot " + std::to_string(i) + ": " + hex(v) + " is not an object");
      else if (img_.classIndexOf(v) == kFreeChunkClassIndex)
        fault("object " + what(obj) + " slot " + std::to_string(i) + ": " + hex(v) + " is a free chunk");
    }
    // A method is known by its format. A context has to be recognised by its class index, since
    // other objects share its pointer format.
    if (f >= kCompiledMethod) checkMethod(obj);
    if (ci == kContextClassIndex) checkContext(obj);
  }
}


// Follows the hidden roots to the pages and the pages to the classes, and collects the classes
// that pass in classes_. If the roots object is malformed it returns with that set empty, and
// checkClasses then has nothing to visit.
void Checker::checkClassTable() {
  uint32_t roots = img_.hiddenRootsObj();
  if (img_.formatOf(roots) > kEphemeron || img_.numSlotsOf(roots) != kClassTableRootSlots) {
    fault("the hidden-roots object (the fifth object) is not a pointer object of 4104 slots");
    return;
  }
  uint32_t lists = img_.freeListsObj();
  if (img_.formatOf(lists) != kThirtyTwoBit || img_.numSlotsOf(lists) != kNumFreeLists)
    fault("the free-lists object (the fourth object) is not a word object of 32 slots");
  // Pages in use: up to the first nil from slot 2 on, as the loader counts them.
  numPages_ = kClassTableMaxPages;
  // The first two pages are taken to be in use, so a nil in either is reported below as not being
  // a page.
  for (uint32_t p = 2; p < kClassTableMaxPages; ++p)
    if (img_.fetchPointer(roots, p) == nil()) { numPages_ = p; break; }
  for (uint32_t p = 0; p < kClassTableMaxPages; ++p) {
    uint32_t page = img_.fetchPointer(roots, p);
    // Past the first nil each slot must be nil as well, since the loader's count would leave out a
    // page set after a hole.
    if (p >= numPages_) {
      if (page != nil()) fault("class-table page slot " + std::to_string(p) + " is set beyond the pages in use");
      continue;
    }
    if (!isObject(page) || img_.classIndexOf(page) != kClassTablePageClassIndex ||
        img_.formatOf(page) != kIndexablePointers || img_.numSlotsOf(page) != kClassTablePageSize) {
      fault("class-table page " + std::to_string(p) + " is not a 1024-slot page object");
      continue;
    }
    for (uint32_t e = 0; e < kClassTablePageSize; ++e) {
      uint32_t cls = img_.fetchPointer(page, e);
      // Entry 5 of page 1 is class index 1 * 1024 + 5 = 1029.
      uint32_t index = p * kClassTablePageSize + e;
      if (cls == nil()) continue;
      if (!couldBeClass(cls)) {
        fault("class-table entry " + std::to_string(index) + " (" + hex(cls) + ") is not a class");
        continue;
      }
      uint32_t hash = img_.hashOf(cls);
      // A class's identity hash is its class index. A second entry for the same class is allowed
      // if the entry at its hash holds that class too, which lets SmallInteger sit at both 1 and
      // 3.
      if (hash != index && img_.classAtIndex(hash) != cls)
        fault("class-table entry " + std::to_string(index) + " holds " + what(cls) + " whose hash is " +
              std::to_string(hash));
      classes_.insert(cls);
    }
  }
  uint32_t smallInteger = img_.classAtIndex(kSmallIntegerClassIndex);
  if (!smallInteger || img_.classAtIndex(kSmallIntegerAltClassIndex) != smallInteger)
    fault("class-table entries 1 and 3 do not both hold SmallInteger");
  if (!img_.classAtIndex(kCharacterClassIndex)) fault("class-table entry 2 (Character) is empty");
}

// Each class here has already passed couldBeClass in checkClassTable, so its format, superclass
// and dictionary slots can be read directly.
void Checker::checkClasses() {
  for (uint32_t cls : classes_) {
    std::string name = what(cls);
    uint32_t spec = classFormatValue(cls);
    uint32_t is = instSpecOfClassFormat(spec);
    if (is == 6 || is == 8 || (spec >> 21) != 0) fault("class " + name + " has a bad format word");
    // The superclass chain ends in nil without a loop.
    uint32_t c = cls;
    for (int depth = 0;; ++depth) {
      uint32_t sup = img_.fetchPointer(c, kSuperclassSlot);
      if (sup == nil()) break;
      // The depth limit turns an endless loop of superclasses into a fault. Testing sup before it
      // becomes c keeps the next fetch on something shaped like a class.
      if (!couldBeClass(sup) || depth > 10000) {
        fault("class " + name + " has a broken superclass chain at " + hex(c));
        break;
      }
      c = sup;
    }
    uint32_t dict = img_.fetchPointer(cls, kMethodDictSlot);
    if (dict != nil()) checkMethodDictionary(cls, dict);
  }
}

// Selectors sit in the dictionary itself from the third slot on, and their methods in a separate
// array. For dictionaries that the VM searches by hash, each selector is looked up again as the VM
// would do it.
void Checker::checkMethodDictionary(uint32_t cls, uint32_t dict) {
  std::string name = "method dictionary of " + what(cls);
  if (!isPointers(dict) || img_.numSlotsOf(dict) < 3) {
    fault(name + " is not a pointer object of at least 3 slots");
    return;
  }
  uint32_t n = img_.numSlotsOf(dict);
  uint32_t capacity = n - 2;
  // The probe uses n - 3 as a bit mask, which works only if capacity is a power of two: 34 slots
  // leave 32 selectors and the mask 31. At least 3 slots were required above, so capacity is never
  // 0.
  if ((capacity & (capacity - 1)) != 0) fault(name + " has " + std::to_string(capacity) + " selector slots, not a power of two");
  uint32_t values = img_.fetchPointer(dict, kMethodDictArraySlot);
  if (!isPointers(values) || img_.numSlotsOf(values) < capacity) {
    fault(name + " has no methods Array of " + std::to_string(capacity) + " slots");
    return;
  }
  // Up to the limit the VM scans the slots in order, so a selector's position does not matter
  // there.
  bool hashed = n - 3 > kMethodDictLinearSearchLimit;
  for (uint32_t i = kMethodDictFirstSelectorSlot; i < n; ++i) {
    uint32_t key = img_.fetchPointer(dict, i);
    if (key == nil()) continue;
    std::string entry = name + " slot " + std::to_string(i) + " (" + img_.describe(key) + ")";
    // Two slots come before the selectors, so the selector in slot i pairs with element i - 2 of
    // the methods array.
    uint32_t method = img_.fetchPointer(values, i - 2);
    if (method == nil()) fault(entry + " has no method");
    if (isMethod(method)) {
      // Super sends start above the class the method says it belongs to.
      uint32_t literals = headerNumLiterals(img_.fetchPointer(method, 0));
      // Slot 0 is the method header and the literals follow it, so the last literal, the class
      // binding, is at the index equal to their count.
      uint32_t binding = literals ? img_.fetchPointer(method, literals) : nil();
      if (!isPointers(binding) || img_.numSlotsOf(binding) < 2 ||
          img_.fetchPointer(binding, kAssociationValueSlot) != cls)
        fault(entry + ": its method's class binding does not name the class");
    }
    if (!hashed) continue;
    // Simulate the VM's probe: from (hash & mask) + 2 to the first nil, wrapping once.
    uint32_t hash = isSmallInteger(key) ? static_cast<uint32_t>(smallIntegerValue(key))
                  : isCharacter(key)    ? characterValue(key)
                                        : img_.hashOf(key);
    if (!isImmediate(key) && hash == 0) {
      fault(entry + " has identity hash 0, so the VM's probe cannot know where to look");
      continue;
    }
    // With 34 slots and hash 70 the probe starts at (31 & 70) + 2 = slot 8.
    uint32_t slot = ((n - 3) & hash) + 2;
    bool found = false;
    for (uint32_t steps = 0; steps < capacity; ++steps) {
      uint32_t k = img_.fetchPointer(dict, slot);
      // Meeting the key in an earlier slot than i means the selector occurs twice and the VM would
      // never reach this entry, so that counts as not found. A nil ends the probe, as it does in
      // the VM.
      if (k == key) { found = slot == i; break; }
      if (k == nil()) break;
      if (++slot == n) slot = kMethodDictFirstSelectorSlot;
    }
    if (!found) fault(entry + " is not where the VM's hashed probe looks for it");
  }
}

// Called from checkEntries for each object with a method format. The header is validated first
// because the literal count, and through it the start of the bytecodes, is derived from it.
void Checker::checkMethod(uint32_t m) {
  uint32_t n = img_.numSlotsOf(m);
  // With no slots the zero is used, which is not a SmallInteger, so the next test reports the
  // method instead of fetching past its end.
  uint32_t header = n ? img_.fetchPointer(m, 0) : 0;
  if (!isSmallInteger(header)) {
    fault("method " + hex(m) + " has no SmallInteger header");
    return;
  }
  uint32_t literals = headerNumLiterals(header);
  if (1 + literals > n) {
    fault("method " + hex(m) + " claims " + std::to_string(literals) + " literals in " + std::to_string(n) + " slots");
    return;
  }
  // The temporary count includes the arguments, so it can never be the smaller of the two.
  if (headerNumTemps(header) < headerNumArgs(header))
    fault("method " + hex(m) + " has fewer temporaries than arguments");
  auto bytecodes = img_.rawBytesOf(m);
  if (bytecodes.empty()) fault("method " + hex(m) + " has no bytecodes");
  if (headerHasPrimitive(header)) {
    uint8_t call = headerIsAlternate(header) ? kAlternateCallPrimitive : kPrimaryCallPrimitive;
    // callPrimitive takes three bytes in both sets, the bytecode and a two-byte number, and must
    // be the first instruction.
    if (bytecodes.size() < 3 || bytecodes[0] != call)
      fault("method " + hex(m) + " has the primitive bit but does not begin with callPrimitive");
  }
}

// Checks a context against the method it runs, since its frame size and valid pc range both come
// from that method's header.
void Checker::checkContext(uint32_t ctx) {
  std::string name = "context " + hex(ctx);
  uint32_t n = img_.numSlotsOf(ctx);
  if (img_.formatOf(ctx) != kFixedAndIndexable || n < kCtxFirstTemp) {
    fault(name + " is not a pointer object with fixed and indexable fields");
    return;
  }
  uint32_t sender = img_.fetchPointer(ctx, kCtxSender), pc = img_.fetchPointer(ctx, kCtxPc);
  uint32_t sp = img_.fetchPointer(ctx, kCtxStackp), method = img_.fetchPointer(ctx, kCtxMethod);
  uint32_t closure = img_.fetchPointer(ctx, kCtxClosure);
  if (sender != nil() && !(isObject(sender) && img_.classIndexOf(sender) == kContextClassIndex))
    fault(name + ": its sender is neither nil nor a context");
  if (!isMethod(method)) {
    fault(name + ": its method is not a compiled method");
    return;
  }
  uint32_t header = img_.fetchPointer(method, 0);
  // No fault is added here because checkMethod reports the bad header when checkEntries visits the
  // method itself.
  if (!isSmallInteger(header)) return;
  if (headerLargeFrame(header) ? n < kLargeContextSlots : n < kSmallContextSlots)
    fault(name + " has " + std::to_string(n) + " slots, too few for its method's frame size");
  // The stack pointer counts the slots in use from the first temporary on. The subtraction cannot
  // wrap, because contexts with fewer than kCtxFirstTemp slots have already been turned away.
  if (!isSmallInteger(sp) || smallIntegerValue(sp) < 0 || static_cast<uint32_t>(smallIntegerValue(sp)) > n - kCtxFirstTemp) {
    fault(name + ": its stack pointer is not a SmallInteger within its slots");
  } else {
    // Slots beyond the stack top must be nil. With a stack pointer of 3 the scan starts at
    // kCtxFirstTemp + 3, and it stops at the first value found, giving one fault per context.
    for (uint32_t i = kCtxFirstTemp + smallIntegerValue(sp); i < n; ++i)
      if (img_.fetchPointer(ctx, i) != nil()) {
        fault(name + " holds a value above its stack pointer (slot " + std::to_string(i) + ")");
        break;
      }
  }
  if (pc != nil()) {
    // The stored pc is 1-based. With 3 literals and 10 bytecodes, start is 17 and end is 26, and
    // the test accepts 17 to 27, the last being one past the final bytecode. A nil pc skips the
    // test.
    uint32_t start = 4 * headerNumLiterals(header) + 5;
    uint32_t end = 4 * headerNumLiterals(header) + 4 + static_cast<uint32_t>(img_.rawBytesOf(method).size());
    if (!isSmallInteger(pc) || smallIntegerValue(pc) < static_cast<int32_t>(start) ||
        smallIntegerValue(pc) > static_cast<int32_t>(end + 1))
      fault(name + ": its pc is not a bytecode position of its method");
  }
  if (closure != nil() && !(isObject(closure) && (img_.classIndexOf(closure) == kBlockClosureClassIndex ||
                                                  img_.classIndexOf(closure) == kFullBlockClosureClassIndex)))
    fault(name + ": its closure slot holds neither nil nor a closure");
}

// Follows the free lists and the tree and notes each chunk reached, then compares the result both
// with the free chunks found in the heap and with the total in the image header.
void Checker::checkFreeSpace() {
  uint32_t lists = img_.freeListsObj();
  if (img_.numSlotsOf(lists) < kNumFreeLists) return;
  std::set<uint32_t> listed;
  uint64_t total = 0;
  // Validates a chunk, records it and adds its size to the total. On false the caller must stop
  // following links from it; because a chunk seen before also gives false, circular lists and
  // trees come to an end.
  auto chunk = [&](uint32_t c, const std::string& where) {
    if (!img_.isEntry(c) || img_.classIndexOf(c) != kFreeChunkClassIndex) {
      fault(where + ": " + hex(c) + " is not a free chunk");
      return false;
    }
    if (!listed.insert(c).second) {
      fault(where + ": free chunk " + hex(c) + " is reached twice");
      return false;
    }
    total += img_.bytesInEntry(c);
    return true;
  };
  // List i holds chunks of exactly 8 * i bytes, so list 3 holds 24-byte chunks. Slot 0 is left out
  // because it is the root of the tree. The 8 added to the address skips the object header.
  for (uint32_t i = 1; i < kNumFreeLists; ++i) {
    std::string where = "free list " + std::to_string(i);
    for (uint32_t c = img_.word(lists + 8 + 4 * i); c != 0; c = img_.fetchPointer(c, 0)) {
      if (!chunk(c, where)) break;
      if (img_.bytesInEntry(c) != 8 * i) fault(where + ": chunk " + hex(c) + " has " + std::to_string(img_.bytesInEntry(c)) + " bytes");
    }
  }
  // The tree: sizes of 256 bytes and more, smaller ones in slot 3's subtree,
  // larger ones in slot 4's, parents in slot 2, same-size chunks listed from slot 0.
  std::function<void(uint32_t, uint32_t, uint64_t, uint64_t)> node = [&](uint32_t c, uint32_t parent, uint64_t lo,
                                                                         uint64_t hi) {
    if (c == 0) return;
    std::string where = "free tree node " + hex(c);
    if (!chunk(c, "free tree")) return;
    uint32_t bytes = img_.bytesInEntry(c);
    if (bytes < kFreeTreeMinBytes) fault(where + " is smaller than 256 bytes");
    // Both bounds are exclusive: below a node of 512 bytes, slot 3 leads to smaller chunks and
    // slot 4 to larger ones. A chunk of equal size belongs on the node's own list, not among its
    // children.
    if (bytes <= lo || bytes >= hi) fault(where + " of " + std::to_string(bytes) + " bytes is out of order");
    if (img_.fetchPointer(c, 2) != parent) fault(where + " does not name its parent");
    for (uint32_t k = img_.fetchPointer(c, 0); k != 0; k = img_.fetchPointer(k, 0)) {
      if (!chunk(k, where + "'s list")) break;
      if (img_.bytesInEntry(k) != bytes) fault(where + "'s list holds " + hex(k) + " of another size");
    }
    node(img_.fetchPointer(c, 3), c, lo, bytes);
    node(img_.fetchPointer(c, 4), c, bytes, hi);
  };
  // The root has no parent, which is stored as 0. The upper bound of 2 to the 40th lies above any
  // 32-bit size and so does not restrict the root.
  node(img_.word(lists + 8), 0, 0, 1ull << 40);
  // The reverse test: a chunk in the heap that no list or tree node led to could never be
  // allocated again.
  for (uint32_t e : img_.entries())
    if (img_.classIndexOf(e) == kFreeChunkClassIndex && !listed.count(e))
      fault("free chunk " + hex(e) + " is on no free list and not in the free tree");
  if (total != img_.header().freeOldSpace)
    fault("the free chunks hold " + std::to_string(total) + " bytes but the header says " +
          std::to_string(img_.header().freeOldSpace));
}

// Sets specialsOk_ after the array's kind and length are confirmed, so later faults in single
// slots do not keep checkScheduler from running.
void Checker::checkSpecialObjects() {
  uint32_t so = img_.specialObjects();
  if (!isObject(so) || img_.classIndexOf(so) != kArrayClassIndex || img_.formatOf(so) != kIndexablePointers) {
    fault("the special objects array " + hex(so) + " is not an Array");
    return;
  }
  uint32_t n = img_.numSlotsOf(so);
  if (n <= kSpClassUnsafeQuorl) {
    fault("the special objects array has only " + std::to_string(n) + " slots");
    return;
  }
  specialsOk_ = true;
  auto sp = [&](uint32_t i) { return img_.specialObject(i); };
  if (sp(kSpNil) != img_.nilObj() || sp(kSpFalse) != img_.falseObj() || sp(kSpTrue) != img_.trueObj())
    fault("special objects 0-2 are not the first three objects (nil, false, true)");
  // Kernel classes the loader checks, and the other class slots.
  const std::pair<uint32_t, uint32_t> fixed[] = {
      {kSpClassArray, kArrayClassIndex}, {kSpClassLargeNegativeInteger, kLargeNegativeIntegerClassIndex},
      {kSpClassLargePositiveInteger, kLargePositiveIntegerClassIndex}, {kSpClassFloat, kFloatClassIndex},
      {kSpClassBlockClosure, kBlockClosureClassIndex}, {kSpClassMethodContext, kContextClassIndex},
      {kSpClassSmallInteger, kSmallIntegerClassIndex}, {kSpClassCharacter, kCharacterClassIndex},
      {kSpClassByteString, kByteStringClassIndex}, {kSpClassMessage, kMessageClassIndex}};
  // Comparing with the class table is not enough, since a missing class gives 0 there; the test
  // for 0 keeps two missing values from passing as a match.
  for (auto [slot, index] : fixed)
    if (sp(slot) != img_.classAtIndex(index) || sp(slot) == 0)
      fault("special object " + std::to_string(slot) + " is not the class at class index " + std::to_string(index));
  const uint32_t classSlots[] = {kSpClassBitmap, kSpClassPoint, kSpClassSemaphore, kSpClassByteArray, kSpClassMutex,
                                 kSpClassExternalAddress, kSpClassExternalStructure, kSpClassExternalData,
                                 kSpClassExternalFunction, kSpClassExternalLibrary, kSpClassQuorl, kSpClassUnsafeQuorl};
  // These classes are optional and may be nil, apart from the three that the next loop requires.
  for (uint32_t slot : classSlots)
    if (sp(slot) != nil() && !classes_.count(sp(slot)))
      fault("special object " + std::to_string(slot) + " is neither nil nor a class in the class table");
  for (uint32_t slot : {kSpClassPoint, kSpClassSemaphore, kSpClassByteArray})
    if (sp(slot) == nil()) fault("special object " + std::to_string(slot) + " (a kernel class) is nil");
  // Selectors: all Symbols of one class, the class of doesNotUnderstand:.
  uint32_t dnu = sp(kSpSelectorDoesNotUnderstand);
  // If the slot holds no object the index becomes 0, the index of free chunks. isObject rejects
  // those, so each selector tested below then fails as well.
  uint32_t symbolIndex = isObject(dnu) ? img_.classIndexOf(dnu) : 0;
  // Accepts a byte object of the same class as doesNotUnderstand:. The hash must not be 0 because
  // method dictionaries are probed by the selector's identity hash.
  auto isSelector = [&](uint32_t s) {
    return isObject(s) && img_.classIndexOf(s) == symbolIndex && img_.formatOf(s) >= kBytes &&
           img_.formatOf(s) < kCompiledMethod && img_.hashOf(s) != 0;
  };
  if (!isObject(dnu) || img_.formatOf(dnu) < kBytes || img_.formatOf(dnu) >= kCompiledMethod)
    fault("special object 20 (doesNotUnderstand:) is not a Symbol");
  std::vector<uint32_t> selectorSlots = {kSpSelectorDoesNotUnderstand, kSpSelectorCannotReturn, kSpSelectorMustBeBoolean,
                                         kSpSelectorCannotInterpret, kSpSelectorAboutToReturn, kSpSelectorRunWithIn,
                                         kSpSelectorInvokeCallback};
  // This slot is tested only when the array is long enough to have it; the other selector slots
  // are required.
  if (n > kSpSelectorUnknownBytecode) selectorSlots.push_back(kSpSelectorUnknownBytecode);
  for (uint32_t slot : selectorSlots)
    if (!isSelector(sp(slot))) fault("special object " + std::to_string(slot) + " is not a selector with a hash");
  uint32_t specials = sp(kSpSpecialSelectors);
  if (!isPointers(specials) || img_.numSlotsOf(specials) != 2 * kNumSpecialSelectors) {
    fault("special object 23 is not an Array of 64 selectors and argument counts");
  } else {
    // The array alternates selectors and argument counts, so pair 5 is in slots 10 and 11.
    for (int k = 0; k < kNumSpecialSelectors; ++k) {
      uint32_t count = img_.fetchPointer(specials, 2 * k + 1);
      if (!isSelector(img_.fetchPointer(specials, 2 * k)) || !isSmallInteger(count) || smallIntegerValue(count) < 0 ||
          smallIntegerValue(count) > 2)
        fault("special selector " + std::to_string(k) + " is not a selector with its argument count");
    }
  }
  uint32_t semaphoreClass = sp(kSpClassSemaphore);
  for (uint32_t slot : {kSpLowSpaceSemaphore, kSpTimerSemaphore, kSpInterruptSemaphore, kSpFinalizationSemaphore}) {
    uint32_t s = sp(slot);
    if (s != nil() && !(isObject(s) && img_.classOf(s) == semaphoreClass))
      fault("special object " + std::to_string(slot) + " is neither nil nor a Semaphore");
  }
  for (uint32_t slot : {kSpExternalObjects, kSpPrimErrTable}) {
    uint32_t a = sp(slot);
    if (!isObject(a) || img_.classIndexOf(a) != kArrayClassIndex)
      fault("special object " + std::to_string(slot) + " is not an Array");
  }
}

// Goes from the association to the scheduler, then to the active process and the run queues. Each
// object's shape is checked before its slots are fetched, and the method returns when a link
// needed for the rest is broken.
void Checker::checkScheduler() {
  uint32_t assoc = img_.specialObject(kSpSchedulerAssociation);
  if (!isPointers(assoc) || img_.numSlotsOf(assoc) < 2) {
    fault("special object 3 is not the Processor association");
    return;
  }
  uint32_t sched = img_.fetchPointer(assoc, kAssociationValueSlot);
  if (!isPointers(sched) || img_.numSlotsOf(sched) < 2) {
    fault("the Processor association's value is not a scheduler");
    return;
  }
  // Judges by shape alone, a pointer object with at least 4 slots, so the process may belong to
  // any class.
  auto isProcess = [&](uint32_t p) { return isPointers(p) && img_.numSlotsOf(p) >= 4; };
  auto isContext = [&](uint32_t c) { return isObject(c) && img_.classIndexOf(c) == kContextClassIndex; };
  uint32_t active = img_.fetchPointer(sched, kSchedActiveProcess);
  if (!isProcess(active)) {
    fault("the active process is not a process");
  } else {
    if (!isContext(img_.fetchPointer(active, kProcSuspendedContext)))
      fault("the active process " + hex(active) + " has no suspended context to resume");
    if (!isSmallInteger(img_.fetchPointer(active, kProcPriority))) fault("the active process has no priority");
  }
  uint32_t queues = img_.fetchPointer(sched, kSchedRunQueues);
  if (!isObject(queues) || img_.classIndexOf(queues) != kArrayClassIndex) {
    fault("the scheduler's run queues are not an Array");
    return;
  }
  // The queue's position gives its priority, counted from 1: the processes in queue 0 must have
  // priority 1.
  for (uint32_t q = 0; q < img_.numSlotsOf(queues); ++q) {
    uint32_t list = img_.fetchPointer(queues, q);
    std::string where = "run queue " + std::to_string(q + 1);
    if (!isPointers(list) || img_.numSlotsOf(list) < 2) {
      fault(where + " is not a LinkedList");
      continue;
    }
    // Stays nil for an empty queue, whose last-link slot must then be nil too.
    uint32_t last = nil();
    uint32_t p = img_.fetchPointer(list, kListFirstLink);
    for (int guard = 0; p != nil(); ++guard) {
      // The guard stops the walk if the links form a loop that never reaches nil.
      if (!isProcess(p) || guard > 100000) {
        fault(where + " links to " + hex(p) + ", not a process");
        break;
      }
      if (img_.fetchPointer(p, kProcMyList) != list) fault(where + ": process " + hex(p) + " names another list");
      if (!isContext(img_.fetchPointer(p, kProcSuspendedContext)))
        fault(where + ": process " + hex(p) + " has no suspended context");
      // A SmallInteger is stored in the pointer itself, so comparing the two words compares the
      // numbers and also fails for any other kind of object.
      if (img_.fetchPointer(p, kProcPriority) != smallIntegerOop(static_cast<int32_t>(q + 1)))
        fault(where + ": process " + hex(p) + " has another priority");
      last = p;
      p = img_.fetchPointer(p, kProcNextLink);
    }
    if (img_.fetchPointer(list, kListLastLink) != last) fault(where + "'s last link is not its last process");
  }
}

// checkClassTable has to run before checkClasses and checkSpecialObjects, which read classes_.
// checkScheduler comes last, since it needs a usable special objects array.
std::vector<std::string> Checker::run() {
  checkSegments();
  checkClassTable();
  checkEntries();
  checkClasses();
  checkFreeSpace();
  checkSpecialObjects();
  if (specialsOk_) checkScheduler();
  return faults_;
}

}  // namespace

// Returns one line per fault, and an empty list when none was found. If an ImageError ends the
// check, the result is the single line made from its message.
std::vector<std::string> checkImage(const Image& image) {
  try {
    return Checker(image).run();
  } catch (const ImageError& e) {
    // A pointer that leads outside the heap stops the check where it was met.
    return {std::string("check stopped: ") + e.what()};
  }
}

}  // namespace imgbuild
