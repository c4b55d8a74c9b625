// The check finds the faults it is there for: each case damages one thing in
// a sound image and expects the fault that names it; unreadable files are
// refused by the reader.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "imgbuild/image_check.h"
#include "imgbuild/image_dump.h"
#include "imgbuild/image_reader.h"
#include "imgbuild/image_writer.h"
#include "imgbuild/object_format.h"
#include "test_kernel.h"

namespace imgbuild {
namespace {

using namespace fmt;

// A sound image as bytes, with the means to find objects and patch words.
struct Patient {
  // Members are initialised in the order of their declaration, so file must stand before image,
  // which is read from it.
  std::vector<uint8_t> file;
  Image image;
  explicit Patient(const ImageVariant& v = {})
      : file(writeImage(layOutImage(testing::testProgram().program), v)), image(Image::read(file)) {}
  // Finds the segment that holds the address and carries the distance from its start over to the
  // file: with start 0x1000 and file offset 64, address 0x1010 is at 80. The address just past a
  // segment's end no longer belongs to it.
  size_t offsetOf(uint32_t address) const {
    for (const auto& seg : image.segments())
      if (address >= seg.start && address < seg.start + seg.size) return seg.fileOffset + (address - seg.start);
    throw std::out_of_range("address outside the image");
  }
  // Words are stored least significant byte first. The top byte is widened to unsigned before its
  // shift, since as an int a value of 0x80 or more would reach the sign bit.
  uint32_t get(uint32_t address) const {
    size_t at = offsetOf(address);
    return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (uint32_t(file[at + 3]) << 24);
  }
  void put(uint32_t address, uint32_t w) {
    size_t at = offsetOf(address);
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(w >> (8 * i));
  }
  // Slots begin after the 8-byte header, so slot 3 is at obj + 20.
  void putSlot(uint32_t obj, uint32_t i, uint32_t v) { put(obj + 8 + 4 * i, v); }
  // Returns the first match in entry order. Having none throws, so a damage cannot silently do
  // nothing because its target is absent.
  uint32_t find(const std::function<bool(uint32_t)>& pred) const {
    for (uint32_t e : image.entries())
      if (pred(e)) return e;
    throw std::runtime_error("no such object");
  }
  // The format test comes first so that stringOf is asked only about byte objects. The class is
  // not looked at, so a symbol with the same text matches too.
  uint32_t string(const std::string& text) const {
    return find([&](uint32_t e) { return image.formatOf(e) >= kBytes && image.formatOf(e) < kCompiledMethod &&
                                         image.stringOf(e) == text; });
  }
  uint32_t special(uint32_t i) const { return image.specialObject(i); }
  // Slot 1 of the association is its value, the scheduler, which holds the active process.
  uint32_t activeProcess() const {
    return image.fetchPointer(image.fetchPointer(special(kSpSchedulerAssociation), 1), kSchedActiveProcess);
  }
};

// Reads the bytes afresh, so that damage made through put is seen. A sound image gives the empty
// string; one the reader refuses throws ImageError from here.
std::string faultsOf(const std::vector<uint8_t>& file) {
  std::string all;
  for (const auto& f : checkImage(Image::read(file))) all += f + "\n";
  return all;
}

struct Damage {
  const char* expected;  // part of the fault the check must report
  std::function<void(Patient&)> apply;
  // Set for damage to the free lists, which needs an image written with free chunks in it.
  bool freeChunks = false;
};

// Cases that rewrite the first header word of "hello" with kBytes + 3 keep its true format,
// because 5 bytes in two words leave 3 unused; the class index is then what is wrong. Other header
// patches mask the old word so that neighbouring fields survive.
const Damage kDamages[] = {
    {"with no class", [](Patient& p) { p.put(p.string("hello"), headerWord0(1000, kBytes + 3)); }},
    {"is not an object", [](Patient& p) { p.putSlot(p.image.specialObjects(), kSpSmalltalk, p.special(kSpSmalltalk) + 8); }},
    {"is marked", [](Patient& p) { uint32_t s = p.string("hello"); p.put(s + 4, p.get(s + 4) | kMarkedBit); }},
    {"header says", [](Patient& p) { p.file[52] += 8; }},
    {"final bridge words", [](Patient& p) { p.file[p.file.size() - 16] = 0; }},
    {"hashed probe",
     [](Patient& p) {
       // Move a selector that sits in its home slot to a free slot elsewhere.
       uint32_t object = p.image.classAtIndex(p.image.classIndexOf(p.image.specialObjects()));
       // Climbs from the class of the special objects array to the root class, the one whose
       // superclass is nil, and takes that class's method dictionary.
       while (p.image.fetchPointer(object, kSuperclassSlot) != p.image.nilObj())
         object = p.image.fetchPointer(object, kSuperclassSlot);
       uint32_t dict = p.image.fetchPointer(object, kMethodDictSlot);
       uint32_t n = p.image.numSlotsOf(dict), nil = p.image.nilObj();
       uint32_t from = 0, to = 0;
       // Keys begin at slot 2, and n - 3 is the mask for the n - 2 key slots. With n = 34 and hash
       // 37 the home is (31 & 37) + 2 = 7. The loop keeps the last free slot and the first key
       // found at home.
       for (uint32_t i = 2; i < n; ++i) {
         uint32_t key = p.image.fetchPointer(dict, i);
         if (key == nil) to = i;
         else if (!from && ((n - 3) & p.image.hashOf(key)) + 2 == i) from = i;
       }
       // Slots 0 and 1 hold no keys, so 0 can stand for not found. A failed assertion leaves only
       // this lambda, not the test.
       ASSERT_TRUE(from && to);
       uint32_t values = p.image.fetchPointer(dict, 1);
       // The value moves along with its key, so the pair stays matched. What breaks is the search:
       // it starts at the old home, meets nil there and stops.
       p.putSlot(dict, to, p.image.fetchPointer(dict, from));
       p.putSlot(dict, from, nil);
       p.putSlot(values, to - 2, p.image.fetchPointer(values, from - 2));
       p.putSlot(values, from - 2, nil);
     }},
    {"class at class index 51", [](Patient& p) { p.putSlot(p.image.specialObjects(), kSpClassArray, p.special(kSpClassFloat)); }},
    {"not a selector with a hash",
     [](Patient& p) { uint32_t s = p.special(kSpSelectorCannotReturn); p.put(s + 4, p.get(s + 4) & ~kHashMask); }},
    {"whose hash is",
     [](Patient& p) { uint32_t c = p.special(kSpClassPoint); p.put(c + 4, (p.get(c + 4) & ~kHashMask) | 4000); }},
    {"stack pointer",
     [](Patient& p) { p.putSlot(p.image.fetchPointer(p.activeProcess(), 1), kCtxStackp, smallIntegerOop(100)); }},
    {"does not begin with callPrimitive",
     [](Patient& p) {
       uint32_t m = p.find([&](uint32_t e) {
         return p.image.formatOf(e) >= kCompiledMethod && headerHasPrimitive(p.image.fetchPointer(e, 0));
       });
       // The first four bytecodes follow the header word and the literals, at m + 20 for a method
       // with two literals. Overwriting them removes the callPrimitive while the header still
       // announces a primitive.
       p.put(m + 8 + 4 * (1 + headerNumLiterals(p.image.fetchPointer(m, 0))), 0x78787878);
     }},
    {"no suspended context", [](Patient& p) { p.putSlot(p.activeProcess(), kProcSuspendedContext, p.image.nilObj()); }},
    {"reserved class index", [](Patient& p) { p.put(p.string("hello"), headerWord0(5, kBytes + 3)); }},
    {"format 16 but its class's instances have 2",
     [](Patient& p) { p.put(p.string("hello"), headerWord0(kArrayClassIndex, kBytes)); }},
    {"is not a free chunk",
     [](Patient& p) { uint32_t head = p.image.word(p.image.freeListsObj() + 8 + 4 * 3); p.putSlot(head, 0, p.string("hello")); },
     true},
    {"on no free list", [](Patient& p) { p.put(p.image.freeListsObj() + 8 + 4 * 6, 0); }, true},
    {"out of order",
     [](Patient& p) {
       // The first word of the free lists object leads to the root of a tree ordered by size. In
       // its chunks slot 2 links to the parent, slot 3 to the smaller child and slot 4 to the
       // larger.
       uint32_t root = p.image.word(p.image.freeListsObj() + 8);
       uint32_t larger = p.image.fetchPointer(root, 4), smaller = p.image.fetchPointer(larger, 3);
       p.putSlot(larger, 3, 0);
       p.putSlot(root, 3, smaller);  // 264 bytes to the left of 256
       // The parent link is moved too, so that the order by size is what is wrong and not the
       // linkage.
       p.putSlot(smaller, 2, root);
     },
     true},
};

TEST(ImageCheck, ReportsEachDamage) {
  ImageVariant chunks;
  chunks.freeChunks = true;
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.expected);
    // Each case gets an image of its own, so damages do not add up.
    Patient p(d.freeChunks ? chunks : ImageVariant{});
    // Shows that the image was sound beforehand, so whatever is found afterwards comes from the
    // damage.
    ASSERT_EQ("", faultsOf(p.file));
    d.apply(p);
    // Looks for the text anywhere in the report, since one damage may lead to several faults.
    EXPECT_NE(std::string::npos, faultsOf(p.file).find(d.expected)) << faultsOf(p.file);
  }
}

TEST(ImageCheck, ReaderRefusesFilesThatAreNoImage) {
  Patient p;
  // Only an ImageError counts as a refusal; an exception of another type leaves the lambda and
  // fails the test.
  auto refuses = [](const std::vector<uint8_t>& file, const std::string& expected) {
    try {
      Image::read(file);
      ADD_FAILURE() << "read an image expected to fail with " << expected;
    } catch (const ImageError& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(expected)) << e.what();
    }
  };
  refuses({}, "too short");
  std::vector<uint8_t> magic = p.file;
  magic[0] = 0x78;
  refuses(magic, "not an image file");
  // The header still states the full size, so the file is found to be 100 bytes short.
  refuses(std::vector<uint8_t>(p.file.begin(), p.file.end() - 100), "truncated");
  std::vector<uint8_t> sizes = p.file;
  sizes[8] += 8;  // data size no longer the segments' total
  refuses(sizes, "header says");
  // The last object's slot count runs it past its segment's end.
  Patient q;
  uint32_t last = q.image.entries().back();
  // An object whose slot byte is kOverflowSlots keeps its real count 8 bytes before its header, so
  // that word is raised. Otherwise the top byte of the second header word becomes 254 and the
  // lower 24 bits are kept.
  if (slotByteOf(q.get(last + 4)) == kOverflowSlots) q.put(last - 8, 1u << 20);
  else q.put(last + 4, (q.get(last + 4) & 0x00FFFFFF) | (254u << 24));
  refuses(q.file, "runs past the end of its segment");
}

}  // namespace
}  // namespace imgbuild

namespace imgbuild {
namespace {

// Damaged files of every kind: the reader refuses them or the check reports
// faults, and the dump prints something; nothing else may happen (no crash,
// no other exception).
TEST(ImageCheck, SurvivesRandomDamage) {
  std::vector<uint8_t> good = writeImage(layOutImage(testing::testProgram().program), {});
  // The fixed seed makes every run damage the same bytes, so a failing round can be repeated.
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> file = good;
    int flips = 1 + next() % 8;
    for (int f = 0; f < flips; ++f) {
      size_t at = next() % file.size();
      // Mostly header words, so that classes, formats and sizes go wrong.
      if (next() % 2) at = 64 + (next() % ((file.size() - 64) / 8)) * 8 + next() % 8;
      file[at] = static_cast<uint8_t>(next());
    }
    try {
      Image img = Image::read(file);
      // The faults are not inspected: a new byte may equal the old one or fall where nothing is
      // checked, so a damaged file need not yield a fault.
      checkImage(img);
      std::ostringstream sink;
      dumpSummary(img, sink);
      dumpClasses(img, sink);
      dumpSpecialObjects(img, sink);
      dumpObjects(img, sink);
      dumpMethods(img, "", sink);
      dumpCanonical(img, sink);
    } catch (const ImageError&) {
      // Refused: fine.
    }
  }
}

}  // namespace
}  // namespace imgbuild
