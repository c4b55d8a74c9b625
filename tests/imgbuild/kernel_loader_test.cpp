// From source files to image: the kernel with a program, the initial method
// that runs class initializers and the entry point, and the whole image
// passing the check in both bytecode sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "imgbuild/image_check.h"
#include "imgbuild/image_reader.h"
#include "imgbuild/image_writer.h"
#include "imgbuild/kernel_loader.h"
#include "imgbuild/object_format.h"

namespace imgbuild {
namespace {

using namespace fmt;

std::string kernelDir() {
  const char* data = std::getenv("ZERVAW_TEST_DATA");
  return std::string(data ? data : "tests/imgbuild") + "/../../kernel";
}

std::string writeSource(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

const char kProgram[] =
    "Object subclass: #Base\n\tinstanceVariableNames: ''\n\tclassVariableNames: 'Ready'\n\tpackage: 'T'!\n"
    "Base subclass: #Tests\n\tinstanceVariableNames: ''\n\tclassVariableNames: ''\n\tpackage: 'T'!\n"
    "!Base class methodsFor: 'running'!\n"
    "initialize\n\tReady := true!\n"
    "main\n\t^ Ready ifTrue: [0] ifFalse: [1]! !\n"
    "!Tests class methodsFor: 'running'!\n"
    "initialize\n\t^ self! !\n";

TEST(KernelLoader, BootMethodRunsInitializersThenTheInheritedEntryPoint) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    BuildRequest request;
    request.entry = "Tests main";
    request.set = set;
    request.kernelDir = kernelDir();
    request.files = {writeSource("loader_program.st", kProgram)};
    Image img = Image::read(writeImage(buildImage(request), {}));
    std::vector<std::string> faults = checkImage(img);
    EXPECT_TRUE(faults.empty()) << faults.front();

    uint32_t sched = img.fetchPointer(img.specialObject(kSpSchedulerAssociation), 1);
    uint32_t ctx = img.fetchPointer(img.fetchPointer(sched, kSchedActiveProcess), kProcSuspendedContext);
    uint32_t boot = img.fetchPointer(ctx, kCtxMethod);
    uint32_t header = img.fetchPointer(boot, 0);
    EXPECT_EQ(set == BytecodeSet::Alternate, headerIsAlternate(header));
    // The literals name, in order, Base and Tests (each has its own initialize),
    // the entry point, and the quit.
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= headerNumLiterals(header); ++i) {
      uint32_t lit = img.fetchPointer(boot, i);
      bool binding = !isImmediate(lit) && img.formatOf(lit) == kFixedPointers && img.numSlotsOf(lit) == 2;
      names.push_back(img.describe(binding ? img.fetchPointer(lit, 0) : lit));  // a global: its name
    }
    std::string all;
    for (const auto& n : names) all += n + " ";
    size_t base = all.find("#Base"), tests = all.find("#Tests"), main = all.find("#main"),
           quit = all.find("#quitPrimitive:");
    EXPECT_TRUE(base < tests && tests < main && main < quit) << all;
    EXPECT_NE(std::string::npos, all.find("#initialize")) << all;
  }
}

}  // namespace
}  // namespace imgbuild
