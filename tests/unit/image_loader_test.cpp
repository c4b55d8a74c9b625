// The image loader against the image builder: each variant the builder writes
// (same base, moved base, two segments with a gap, adjacent segments, byte-
// swapped, 512-byte prefix, free chunks; also odd code-zone sizes) is loaded
// by the real loader and walked, and every
// object the builder's own reader finds must stand where the segments put it,
// with the same header, the same raw contents and every pointer relocated.
//
// The heap can be allocated once per process, so each load runs in a child.
#include "vm/image/image_loader.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imgbuild/image_reader.h"
#include "jit/jexit.h"
#include "vm/exec/frames.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"

namespace {

// Writes the variants (from the image builder's test kernel) and answers their
// paths.
std::vector<std::string> buildVariants() {
  std::string dir = testing::TempDir() + "loader_variants";
  std::string command = "mkdir -p " + dir + " && " + ZERVAW_LOADER_IMAGES + " " + dir;
  FILE* out = popen(command.c_str(), "r");
  std::vector<std::string> paths;
  char name[256];
  while (out && fgets(name, sizeof name, out)) {
    std::string n(name);
    if (!n.empty() && n.back() == '\n') n.pop_back();
    paths.push_back(dir + "/" + n + ".image");
  }
  EXPECT_EQ(0, out ? pclose(out) : -1) << command;
  // The plain image once more with header flag bit 1 clear: its Floats are
  // taken to be stored with their words exchanged (the builder's reader sees
  // them so too). Once with a saved last hash of 0, from which the hash
  // generator could never leave 0. And once asking for a single stack page,
  // fewer than the stack zone runs with.
  if (!paths.empty()) {
    std::vector<uint8_t> plain;
    FILE* in = fopen(paths[0].c_str(), "rb");
    int c;
    while (in && (c = fgetc(in)) != EOF) plain.push_back((uint8_t)c);
    if (in) fclose(in);
    auto writeCopy = [&](const char* variant, size_t offset, uint8_t keepMask, size_t count) {
      std::vector<uint8_t> bytes = plain;
      if (bytes.size() <= 64) return;
      for (size_t i = offset; i < offset + count; i++) bytes[i] &= keepMask;
      std::string path = dir + "/" + variant + ".image";
      FILE* outFile = fopen(path.c_str(), "wb");
      if (!outFile) return;
      fwrite(bytes.data(), 1, bytes.size(), outFile);
      fclose(outFile);
      paths.push_back(path);
    };
    writeCopy("floats-exchanged", 28, (uint8_t)~2u, 1);
    writeCopy("last-hash-zero", 20, 0, 4);
    plain[36] = 1;
    plain[37] = 0;
    writeCopy("one-stack-page", 0, 0xFF, 0);
    // Code zones of 1 KB (too small for the JIT's own routines) and of 10 and
    // 17 KB (not whole pages): each loads with a zone of whole pages that
    // holds what the header asks for and the routines.
    for (uint8_t kb : {1, 10, 17}) {
      plain[38] = kb;
      plain[39] = 0;
      writeCopy(("code-zone-" + std::to_string(kb) + "kb").c_str(), 0, 0xFF, 0);
    }
  }
  return paths;
}

// Where the loader puts a saved address: segments back to back from
// oldSpaceStart, each one's end area overwritten by the next.
class Placement {
 public:
  explicit Placement(const imgbuild::Image& image) : image_(image) {}
  bool inImage(uint32_t saved) const { return segmentOf(saved) != nullptr; }
  vlInt loaded(uint32_t saved) const {
    uint32_t base = (uint32_t)oldSpaceStart;
    for (const imgbuild::ImageSegment& s : image_.segments()) {
      if (saved >= s.start && saved < s.start + s.size) return (vlInt)(base + (saved - s.start));
      base += s.size - 16;
    }
    return 0;
  }

 private:
  const imgbuild::ImageSegment* segmentOf(uint32_t saved) const {
    for (const imgbuild::ImageSegment& s : image_.segments())
      if (saved >= s.start && saved < s.start + s.size) return &s;
    return nullptr;
  }
  const imgbuild::Image& image_;
};

// Runs in the child: loads the image, compares, prints each fault (at most a
// few dozen) and answers the number of faults.
int loadAndCompare(const std::string& path) {
  imgbuild::Image image = imgbuild::Image::readFile(path);
  vlImageFile file = vlImageFileOpen(path.c_str(), "rb");
  if (!file) {
    printf("cannot open %s\n", path.c_str());
    return 1;
  }
  vlInt dataSize = readImageFromFileHeapSizeStartingAt(file, 0, 0);
  vlImageFileClose(file);

  int faults = 0;
  auto fault = [&](const std::string& what) {
    if (++faults <= 30) printf("%s\n", what.c_str());
  };
  auto hex = [](uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08x", v);
    return std::string(b);
  };
  if ((uint32_t)dataSize != image.header().dataSize) fault("data size answered");
  Placement placement(image);
  if (specialObjectsOop != placement.loaded(image.specialObjects())) fault("specialObjectsOop");
  if (nilObj != placement.loaded(image.nilObj())) fault("nilObj");
  if (trueObj != placement.loaded(image.trueObj())) fault("trueObj");
  if (hiddenRootsObj != placement.loaded(image.hiddenRootsObj())) fault("hiddenRootsObj");
  if (numSegments != 1) fault("old space is not one segment");
  if (heapBase != memory + (vlInt)jexCodeSize || newSpaceStart != heapBase) fault("heap base");
  const uvlInt askedCodeBytes = (uvlInt)image.header().desiredCodeSizeKB * 1024;
  if (jexCodeSize % (uvlInt)sysconf(_SC_PAGESIZE) != 0 || jexCodeSize < 8192 || jexCodeSize < askedCodeBytes ||
      (askedCodeBytes >= 8192 && jexCodeSize >= askedCodeBytes + (uvlInt)sysconf(_SC_PAGESIZE)))
    fault("code zone of " + std::to_string(jexCodeSize) + " bytes for " + std::to_string(askedCodeBytes) + " asked");
  if (minJexMethodAddress() - (uvlIntptr_t)memory >= jexCodeSize) fault("no method zone above the routines");
  if (image.header().lastHash != 0 ? lastHash != image.header().lastHash : lastHash == 0) fault("last hash");
  // Eden keeps room for turning every frame of every page into a context:
  // the room the loader left must be for the pages the zone is made with.
  initializeStackZone();
  if (eden.limit != heapBase + edenBytes + interpreterAllocationReserveBytes() ||
      eden.limit - scavengeThreshold < interpreterAllocationReserveBytes())
    fault("eden reserve for " + std::to_string(numStackPages) + " stack pages");

  // The loader's own walk must reach every object at its expected place.
  std::set<vlInt> walked;
  for (vlInt obj = nilObj; obj < endOfMemory; obj = objectAfterlimit(obj, endOfMemory)) walked.insert(obj);
  if (walked.empty() || *walked.rbegin() >= endOfMemory) fault("walk");

  for (uint32_t saved : image.entries()) {
    vlInt obj = placement.loaded(saved);
    std::string where = "object " + hex(saved) + " at " + hex((uint32_t)obj) + ": ";
    if (image.classIndexOf(saved) == 0) continue;  // free space may be taken by the loader
    if (!walked.count(obj)) {
      fault(where + "not reached by the heap walk");
      continue;
    }
    if ((uint32_t)classIndexOf(obj) != image.classIndexOf(saved)) fault(where + "class index");
    if ((uint32_t)formatOf(obj) != image.formatOf(saved)) fault(where + "format");
    if ((uint32_t)numSlotsOf(obj) != image.numSlotsOf(saved)) fault(where + "slot count");
    if ((uint32_t)rawHashBitsOf(obj) != image.hashOf(saved)) fault(where + "hash");
    // The free-list heads change as the loader allocates; the remembered set
    // is made by the loader when the image has none.
    if (saved == image.freeListsObj()) continue;
    uint32_t pointers = image.numPointerSlotsOf(saved);
    for (uint32_t i = 0; i < pointers; i++) {
      uint32_t value = image.fetchPointer(saved, i);
      if (saved == image.hiddenRootsObj() && i == RememberedSetRootIndex && value == image.nilObj()) {
        vlInt set = fetchPointerofObject((vlInt)i, obj);
        if (numSlotsOf(set) != 1024 || formatOf(set) != FirstLongFormat || classIndexOf(set) != WordObjectClassIndex)
          fault("no remembered set made");
        continue;
      }
      vlInt expected = (value & 3) == 0 && value != 0 && placement.inImage(value) ? placement.loaded(value)
                                                                               : (vlInt)value;
      if (fetchPointerofObject((vlInt)i, obj) != expected)
        fault(where + "slot " + std::to_string(i) + " is " + hex((uint32_t)fetchPointerofObject((vlInt)i, obj)) +
              ", expected " + hex((uint32_t)expected));
    }
    std::vector<uint8_t> raw = image.rawBytesOf(saved);
    if (!raw.empty() && memcmp(raw.data(), reinterpret_cast<void*>((uintptr_t)(obj + 8 + 4 * pointers)), raw.size()))
      fault(where + "contents");
  }
  return faults;
}

TEST(ImageLoader, EveryVariantLoadsWithEveryObjectInPlace) {
  std::vector<std::string> paths = buildVariants();
  EXPECT_EQ(14u, paths.size());
  for (const std::string& path : paths) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(pipeFds[1], 1);
      dup2(pipeFds[1], 2);
      close(pipeFds[0]);
      int faults = 1;
      try {
        faults = loadAndCompare(path);
      } catch (const std::exception& e) {
        printf("%s\n", e.what());
      }
      fflush(stdout);
      _exit(faults == 0 ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) report.append(buffer, (size_t)n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << ":\n" << report;
  }
}

}  // namespace
