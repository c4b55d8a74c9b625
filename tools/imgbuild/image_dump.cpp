// Image dump: readable listings of a read image, and the canonical form.
#include "imgbuild/image_dump.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "imgbuild/compiler.h"
#include "imgbuild/object_format.h"

namespace imgbuild {

using namespace fmt;

namespace {

// Turns a read image into text on a stream, from the header fields down to disassembled bytecodes.
// The public functions share no state and can be called in any order; each reads the Image and
// writes what it finds. Single objects go through dumpObject, which hands compiled code to
// printMethod and other contents to printSlots and printBytes, while dumpMethods reaches
// printMethod through the class table and the method dictionaries. dumpCanonical numbers the
// objects first and then writes pointers as those numbers. isObject is the usual test before a
// slot's value is followed as a pointer.
bool isObject(const Image& img, uint32_t oop) { return !isImmediate(oop) && img.isEntry(oop); }

// The table has one name for each 5-bit format number, so neighbouring formats of one kind repeat
// it: 16 to 23 are all "bytes" and 24 to 31 all "compiled method".
const char* formatName(uint32_t f) {
  static const char* const names[32] = {
      "empty", "fixed pointers", "indexable pointers", "fixed and indexable pointers", "weak", "ephemeron",
      "?6", "forwarder", "?8", "64-bit", "32-bit", "32-bit", "16-bit", "16-bit", "16-bit", "16-bit",
      "bytes", "bytes", "bytes", "bytes", "bytes", "bytes", "bytes", "bytes",
      "compiled method", "compiled method", "compiled method", "compiled method", "compiled method",
      "compiled method", "compiled method", "compiled method"};
  // The mask keeps the index inside the 32 entries whatever number is passed in.
  return names[f & 31];
}

// The class a method is installed in (its last literal's value) and its
// selector (the literal before), following a block's outer code.
uint32_t homeMethod(const Image& img, uint32_t m) {
  // Each turn goes from a block to the code that encloses it. The bound ends the walk even when
  // the last literals form a cycle.
  for (int guard = 0; guard < 64; ++guard) {
    uint32_t header = img.fetchPointer(m, 0);
    // A header that is no SmallInteger cannot be decoded and counts as having no literals, which
    // makes m its own home.
    uint32_t n = isSmallInteger(header) ? headerNumLiterals(header) : 0;
    if (n == 0) return m;
    // Slot 0 is the header, so literals fill slots 1 to n and the last one is at slot n itself.
    uint32_t last = img.fetchPointer(m, n);
    // A block ends with a reference to its outer code, a method with a binding. A last literal
    // that is not compiled code therefore marks m as the method.
    if (!isObject(img, last) || img.formatOf(last) < kCompiledMethod) return m;
    m = last;
  }
  return m;
}

// Class and selector are looked up separately, and either stays "?" when its literal is absent or
// of an unexpected kind, so damaged code still gets a printable name.
std::string methodName(const Image& img, uint32_t m) {
  uint32_t home = homeMethod(img, m);
  uint32_t header = img.fetchPointer(home, 0);
  uint32_t n = isSmallInteger(header) ? headerNumLiterals(header) : 0;
  std::string cls = "?", sel = "?";
  if (n >= 1) {
    uint32_t binding = img.fetchPointer(home, n);
    // The binding must be a pointer object with at least two slots before its value slot is read
    // as the class.
    if (isObject(img, binding) && img.formatOf(binding) <= kEphemeron && img.numSlotsOf(binding) >= 2) {
      std::string name = img.classNameOf(img.fetchPointer(binding, kAssociationValueSlot));
      if (!name.empty()) cls = name;
    }
  }
  if (n >= 2) {
    uint32_t s = img.fetchPointer(home, n - 1);
    // Formats from kBytes up to, but not including, kCompiledMethod are the byte objects whose
    // contents can be read as a selector.
    if (isObject(img, s) && img.formatOf(s) >= kBytes && img.formatOf(s) < kCompiledMethod) sel = img.stringOf(s);
  }
  return cls + ">>" + sel + (home != m ? " (block)" : "");
}

void printSlots(const Image& img, uint32_t obj, std::ostream& out, uint32_t limit) {
  uint32_t pointers = img.numPointerSlotsOf(obj);
  for (uint32_t i = 0; i < pointers && i < limit; ++i) {
    uint32_t v = img.fetchPointer(obj, i);
    // An immediate has no address of its own, so only the description is printed for it.
    out << "  " << i << ": " << (isImmediate(v) ? "" : hex(v) + " ") << img.describe(v) << "\n";
  }
  // With 300 pointer slots and a limit of 256, the listing ends with "... 44 more slots".
  if (pointers > limit) out << "  ... " << (pointers - limit) << " more slots\n";
}

void printBytes(const std::vector<uint8_t>& bytes, std::ostream& out, size_t limit) {
  // The limit is tested at the start of a row only, so it should be a multiple of 16; a limit of
  // 20 would print 32 bytes and still report the rest as counted from 20.
  for (size_t i = 0; i < bytes.size() && i < limit; i += 16) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "  %04zx:", i);
    out << buf;
    for (size_t j = i; j < i + 16 && j < bytes.size(); ++j) {
      std::snprintf(buf, sizeof buf, " %02x", bytes[j]);
      out << buf;
    }
    out << "\n";
  }
  if (bytes.size() > limit) out << "  ... " << (bytes.size() - limit) << " more bytes\n";
}

void printMethod(const Image& img, uint32_t m, std::ostream& out) {
  uint32_t header = img.fetchPointer(m, 0);
  // Literal count, argument count and bytecode set all come from the header, so nothing further
  // can be decoded without it.
  if (!isSmallInteger(header)) {
    out << methodName(img, m) << " (" << hex(m) << "): no SmallInteger header\n";
    return;
  }
  bool alternate = headerIsAlternate(header);
  uint32_t literals = headerNumLiterals(header);
  auto bytes = img.rawBytesOf(m);
  out << methodName(img, m) << "  (" << hex(m) << ", " << (alternate ? "alternate" : "primary") << " set, "
      << headerNumArgs(header) << " args, " << headerNumTemps(header) << " temps, " << literals << " literals";
  if (headerLargeFrame(header)) out << ", large frame";
  // The primitive number follows the first bytecode, low byte first: the bytes 5 and 1 give 5 | (1
  // << 8) = 261.
  if (headerHasPrimitive(header) && bytes.size() >= 3) out << ", primitive " << (bytes[1] | (bytes[2] << 8));
  out << ")\n";
  // The second condition stops at the object's real end when the header claims more literals than
  // there are slots.
  for (uint32_t i = 0; i < literals && 1 + i < img.numSlotsOf(m); ++i) {
    uint32_t v = img.fetchPointer(m, 1 + i);
    std::string text = img.describe(v);
    // A two-slot pointer object that is not a class and whose first slot is no immediate is shown
    // as a binding, with key and value written out.
    if (isObject(img, v) && img.formatOf(v) <= kEphemeron && img.numSlotsOf(v) == 2 && img.classNameOf(v).empty() &&
        !isImmediate(img.fetchPointer(v, 0)))
      text += " (" + img.describe(img.fetchPointer(v, 0)) + " -> " + img.describe(img.fetchPointer(v, 1)) + ")";
    out << "  literal " << i << ": " << text << "\n";
  }
  auto literalText = [&](int i) {
    // An operand that points outside the literals yields "?" instead of a read past them.
    if (i < 0 || static_cast<uint32_t>(i) >= literals) return std::string("?");
    return img.describe(img.fetchPointer(m, 1 + i));
  };
  // The offset 4 * literals + 4 is where the bytecodes begin, counted in bytes from the header
  // slot: with 3 literals, 4 for the header and 12 for the literals make 16.
  std::string text = disassemble(bytes.data(), bytes.size(), static_cast<int>(4 * literals + 4),
                                 alternate ? BytecodeSet::Alternate : BytecodeSet::Primary, literalText);
  size_t start = 0;
  // The listing is cut into lines so that each can be indented under the method's heading.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then moves past it and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    out << "  " << text.substr(start, end - start) << "\n";
    start = end + 1;
  }
}

}  // namespace

void dumpHeader(const Image& img, std::ostream& out) {
  const auto& h = img.header();
  // The saved window size packs two numbers into one word, the high 16 bits before the "x" and the
  // low 16 bits after it: 0x04000300 prints as 1024x768.
  out << "header offset: " << h.offset << "\n"
      << "byte order: " << (h.swapped ? "swapped" : "native") << "\n"
      << "image format: " << h.version << "\n"
      << "header size: " << h.headerSize << "\n"
      << "data size: " << h.dataSize << "\n"
      << "old base address: " << hex(h.oldBaseAddress) << "\n"
      << "special objects: " << hex(h.specialObjectsOop) << "\n"
      << "last hash: " << hex(h.lastHash) << "\n"
      << "saved window size: " << (h.savedWindowSize >> 16) << "x" << (h.savedWindowSize & 0xFFFF) << "\n"
      << "flags: " << hex(h.flags) << "\n"
      << "extra VM memory: " << h.extraVMMemory << "\n"
      << "desired stack pages: " << h.desiredStackPages << "\n"
      << "desired code size (KB): " << h.desiredCodeSizeKB << "\n"
      << "desired eden bytes: " << h.desiredEdenBytes << "\n"
      << "external semaphore table size: " << h.maxExtSemTabSize << "\n"
      << "unknown short: " << h.unknownShort << "\n"
      << "first segment size: " << h.firstSegmentSize << "\n"
      << "free old space: " << h.freeOldSpace << "\n";
  for (size_t s = 0; s < img.segments().size(); ++s) {
    const auto& seg = img.segments()[s];
    out << "segment " << s << ": " << hex(seg.start) << " size " << seg.size << " at file offset " << seg.fileOffset
        << "\n";
  }
}

void dumpSummary(const Image& img, std::ostream& out) {
  dumpHeader(img, out);
  size_t objects = 0, chunks = 0, classes = 0, methods = 0;
  for (uint32_t e : img.entries()) {
    if (img.classIndexOf(e) == kFreeChunkClassIndex) ++chunks;
    else ++objects;
    if (img.formatOf(e) >= kCompiledMethod) ++methods;
  }
  // A class may be entered at more than one index, as SmallInteger is; comparing its hash with the
  // index counts it once.
  for (uint32_t i = 0; i < kClassTablePageSize * 4; ++i)
    if (uint32_t c = img.classAtIndex(i); c && img.hashOf(c) == i) ++classes;
  out << "objects: " << objects << "\nfree chunks: " << chunks << "\nclasses: " << classes
      << "\ncompiled methods and blocks: " << methods << "\n";
}

void dumpObject(const Image& img, uint32_t obj, std::ostream& out) {
  if (!img.isEntry(obj)) throw ImageError("no object at " + hex(obj));
  uint32_t ci = img.classIndexOf(obj), f = img.formatOf(obj);
  out << hex(obj) << " " << img.describe(obj) << " (class index " << ci << ", " << formatName(f) << " format " << f
      << ", " << img.numSlotsOf(obj) << " slots, hash " << hex(img.hashOf(obj));
  if (img.word0(obj) & kPinnedBit) out << ", pinned";
  if (img.word0(obj) & kImmutableBit) out << ", immutable";
  out << ")\n";
  // A free chunk has no fields to interpret, so its size is all that is printed.
  if (ci == kFreeChunkClassIndex) {
    out << "  free chunk of " << img.bytesInEntry(obj) << " bytes\n";
    return;
  }
  if (f >= kCompiledMethod) {
    printMethod(img, obj, out);
    return;
  }
  printSlots(img, obj, out, 256);
  // Formats above kForwarded hold raw data, which printSlots does not show.
  if (f > kForwarded) {
    auto bytes = img.rawBytesOf(obj);
    if (f >= kBytes) {
      std::string text(bytes.begin(), bytes.end());
      // One byte outside 32 to 126 is enough to drop the quoted text, and the hex rows then stand
      // alone. An empty text passes all_of, hence the separate test for it.
      bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c < 127; });
      if (printable && !text.empty()) out << "  '" << text << "'\n";
    }
    printBytes(bytes, out, 1024);
  }
}

void dumpObjects(const Image& img, std::ostream& out) {
  for (uint32_t e : img.entries()) dumpObject(img, e, out);
}

void dumpClasses(const Image& img, std::ostream& out) {
  for (uint32_t i = 0; i < kClassTablePageSize * kClassTableMaxPages; ++i) {
    uint32_t page = i / kClassTablePageSize;
    uint32_t roots = img.hiddenRootsObj();
    // The page is tested once, at its first index. The first absent or nil root slot ends the
    // class table.
    if (i % kClassTablePageSize == 0 && (page >= img.numSlotsOf(roots) || img.fetchPointer(roots, page) == img.nilObj()))
      break;
    uint32_t c = img.classAtIndex(i);
    // Skips empty indices, second entries of a class whose hash names another index, and objects
    // without the three leading slots (superclass, method dictionary, format) read below.
    if (!c || img.hashOf(c) != i || img.formatOf(c) > kEphemeron || img.numSlotsOf(c) < 3) continue;
    uint32_t formatWord = img.fetchPointer(c, kClassFormatSlot);
    uint32_t spec = isSmallInteger(formatWord) ? static_cast<uint32_t>(smallIntegerValue(formatWord)) : 0;
    uint32_t sup = img.fetchPointer(c, kSuperclassSlot);
    uint32_t dict = img.fetchPointer(c, kMethodDictSlot);
    size_t methods = 0;
    // Methods are counted from the selector slots that are not nil, independently of the tally
    // stored in the dictionary.
    if (isObject(img, dict) && img.formatOf(dict) <= kEphemeron)
      for (uint32_t k = kMethodDictFirstSelectorSlot; k < img.numSlotsOf(dict); ++k)
        if (img.fetchPointer(dict, k) != img.nilObj()) ++methods;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%6u ", i);
    out << buf << img.classNameOf(c) << " (" << hex(c) << ") superclass "
        << (sup == img.nilObj() ? std::string("nil") : img.classNameOf(sup)) << ", instances: "
        << (instSpecOfClassFormat(spec) == kImmediateInstSpec ? "immediate" : formatName(instSpecOfClassFormat(spec))) << " with " << fixedFieldsOfClassFormat(spec)
        << " fixed fields, " << methods << " methods\n";
  }
}

void dumpMethods(const Image& img, const std::string& pattern, std::ostream& out) {
  std::string classPart = pattern, selector;
  // The split is at the first ">>", so "Foo>>>>" gives class "Foo" and selector ">>", and ">>bar"
  // leaves the class part empty and looks for bar in all classes.
  if (auto at = pattern.find(">>"); at != std::string::npos) {
    classPart = pattern.substr(0, at);
    selector = pattern.substr(at + 2);
  }
  bool found = false;
  for (uint32_t i = 0; i < kClassTablePageSize * kClassTableMaxPages; ++i) {
    uint32_t roots = img.hiddenRootsObj();
    uint32_t page = i / kClassTablePageSize;
    if (i % kClassTablePageSize == 0 && (page >= img.numSlotsOf(roots) || img.fetchPointer(roots, page) == img.nilObj()))
      break;
    uint32_t c = img.classAtIndex(i);
    if (!c || img.hashOf(c) != i || img.formatOf(c) > kEphemeron || img.numSlotsOf(c) < 3) continue;
    std::string name = img.classNameOf(c);
    // Without a selector "Foo" also takes in "Foo class"; with one, as in "Foo>>bar", the name
    // must match exactly and the class side has to be asked for.
    bool match = classPart.empty() || name == classPart ||
                 (selector.empty() && name == classPart + " class");
    if (!match) continue;
    uint32_t dict = img.fetchPointer(c, kMethodDictSlot);
    if (!isObject(img, dict) || img.formatOf(dict) > kEphemeron || img.numSlotsOf(dict) < 2) continue;
    uint32_t values = img.fetchPointer(dict, kMethodDictArraySlot);
    std::vector<std::pair<std::string, uint32_t>> entries;
    for (uint32_t k = kMethodDictFirstSelectorSlot; k < img.numSlotsOf(dict); ++k) {
      uint32_t key = img.fetchPointer(dict, k);
      if (key == img.nilObj() || !isObject(img, key)) continue;
      // Selectors and methods lie in parallel: the selector in slot 2 belongs to element 0 of the
      // values array. 0 stands for a method that cannot be found.
      uint32_t m = isObject(img, values) && k - 2 < img.numSlotsOf(values) ? img.fetchPointer(values, k - 2) : 0;
      entries.push_back({img.stringOf(key), m});
    }
    // Dictionary order follows the selectors' hashes, so sorting by selector gives a listing that
    // is easier to read and compare.
    std::sort(entries.begin(), entries.end());
    for (const auto& [sel, m] : entries) {
      if (!selector.empty() && sel != selector) continue;
      found = true;
      // A dictionary value need not be compiled code; anything else gets a one-line description.
      if (!isObject(img, m) || img.formatOf(m) < kCompiledMethod) {
        out << name << ">>" << sel << ": " << img.describe(m) << "\n";
        continue;
      }
      printMethod(img, m, out);
      // The method's blocks follow it.
      uint32_t literals = headerNumLiterals(img.fetchPointer(m, 0));
      // Blocks can hold further blocks, so the literals form a queue that is worked off from the
      // front, outer blocks before the ones nested in them.
      std::vector<uint32_t> pending;
      for (uint32_t l = 1; l <= literals; ++l) pending.push_back(img.fetchPointer(m, l));
      while (!pending.empty()) {
        uint32_t b = pending.front();
        pending.erase(pending.begin());
        // Only code whose home is this method is printed, which leaves out other methods that
        // happen to be literals and the method itself.
        if (!isObject(img, b) || img.formatOf(b) < kCompiledMethod || homeMethod(img, b) != m || b == m) continue;
        printMethod(img, b, out);
        uint32_t n = headerNumLiterals(img.fetchPointer(b, 0));
        // The last literal of a block is its outer code, so the loop stops before n and does not
        // queue it again.
        for (uint32_t l = 1; l < n; ++l) pending.push_back(img.fetchPointer(b, l));
      }
      out << "\n";
    }
  }
  if (!found && !pattern.empty()) out << "no methods match " << pattern << "\n";
}

void dumpSpecialObjects(const Image& img, std::ostream& out) {
  uint32_t so = img.specialObjects();
  if (!isObject(img, so)) throw ImageError("the special objects array " + hex(so) + " is not an object");
  for (uint32_t i = 0; i < img.numSlotsOf(so) && i < img.numPointerSlotsOf(so); ++i) {
    uint32_t v = img.fetchPointer(so, i);
    out << i << ": " << (isImmediate(v) ? "" : hex(v) + " ") << img.describe(v) << "\n";
  }
}

void dumpProcesses(const Image& img, std::ostream& out) {
  uint32_t assoc = img.specialObject(kSpSchedulerAssociation);
  uint32_t sched = img.fetchPointer(assoc, kAssociationValueSlot);
  auto printProcess = [&](const std::string& role, uint32_t p) {
    out << role << " process " << hex(p) << " priority " << img.describe(img.fetchPointer(p, kProcPriority)) << "\n";
    uint32_t ctx = img.fetchPointer(p, kProcSuspendedContext);
    // A sender that is not a context, such as nil, ends the stack; the depth bound ends it when
    // the senders form a cycle.
    for (int depth = 0; isObject(img, ctx) && img.classIndexOf(ctx) == kContextClassIndex && depth < 1000; ++depth) {
      uint32_t method = img.fetchPointer(ctx, kCtxMethod);
      out << "  " << (isObject(img, method) && img.formatOf(method) >= kCompiledMethod ? methodName(img, method) : "?")
          << " pc " << img.describe(img.fetchPointer(ctx, kCtxPc)) << " stackp "
          << img.describe(img.fetchPointer(ctx, kCtxStackp)) << " receiver "
          << img.describe(img.fetchPointer(ctx, kCtxReceiver)) << "\n";
      ctx = img.fetchPointer(ctx, kCtxSender);
    }
  };
  printProcess("active", img.fetchPointer(sched, kSchedActiveProcess));
  uint32_t queues = img.fetchPointer(sched, kSchedRunQueues);
  // Queue q holds the processes of priority q + 1.
  for (uint32_t q = 0; q < img.numSlotsOf(queues); ++q) {
    uint32_t list = img.fetchPointer(queues, q);
    for (uint32_t p = img.fetchPointer(list, kListFirstLink); isObject(img, p) && p != img.nilObj();
         p = img.fetchPointer(p, kProcNextLink))
      printProcess("runnable", p);
  }
}

void dumpCanonical(const Image& img, std::ostream& out) {
  std::map<uint32_t, size_t> number;
  std::vector<uint32_t> objects;
  for (uint32_t e : img.entries())
    if (img.classIndexOf(e) != kFreeChunkClassIndex) {
      // Numbers follow the order of the entries with free chunks skipped, so a free chunk between
      // two objects does not shift them.
      number[e] = objects.size();
      objects.push_back(e);
    }
  auto oop = [&](uint32_t v) {
    // Immediates carry their value in the word itself and do not change when the heap moves, so
    // they are printed as they are.
    if (isImmediate(v)) return hex(v);
    auto it = number.find(v);
    // The "?" marks a pointer to something that has no number, for instance a free chunk.
    return it == number.end() ? "?" + hex(v) : "@" + std::to_string(it->second);
  };
  out << "special objects " << oop(img.specialObjects()) << "\n";
  for (size_t i = 0; i < objects.size(); ++i) {
    uint32_t obj = objects[i];
    out << "@" << i << " class " << img.classIndexOf(obj) << " format " << img.formatOf(obj) << " slots "
        << img.numSlotsOf(obj) << " hash " << img.hashOf(obj) << " flags " << hex(img.word0(obj) & 0xE0800000) << ":";
    // The contents of this object depend on where the free chunks lie, so they are left out of the
    // comparison.
    if (obj == img.freeListsObj()) {
      out << " (free-list heads)\n";
      continue;
    }
    uint32_t pointers = img.numPointerSlotsOf(obj);
    for (uint32_t s = 0; s < pointers; ++s) out << " " << oop(img.fetchPointer(obj, s));
    // Compiled code has both parts: its header and literals come before the bar, its bytes after
    // it.
    if (img.formatOf(obj) > kForwarded) {
      char buf[4];
      out << " |";
      for (uint8_t b : img.rawBytesOf(obj)) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out << buf;
      }
    }
    out << "\n";
  }
}

}  // namespace imgbuild
