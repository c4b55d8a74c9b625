// The imgbuild command: build an image from Smalltalk source, check an image,
// or dump its contents.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "imgbuild/image_check.h"
#include "imgbuild/image_dump.h"
#include "imgbuild/image_reader.h"
#include "imgbuild/image_writer.h"
#include "imgbuild/kernel_loader.h"

namespace {

using namespace imgbuild;

// Runs one of three subcommands chosen by the first argument and turns its outcome into the exit
// status. Build collects options into a request and a variant, then compiles, lays out and writes
// the image; check and dump read an existing image and print to standard output. Status 0 means
// success, 1 a failed operation or an image with faults, and 2 a misused command line. Misuse is
// reported through usage, whose result the callers return directly.
const char kUsage[] =
    "usage:\n"
    "  imgbuild build -o OUT.image --entry 'Class selector' [--set primary|alternate]\n"
    "                 [--kernel DIR] [--base-address ADDR] [--two-segments] [--segment-gap BYTES]\n"
    "                 [--byte-swapped] [--prefix] [--free-chunks] [--stack-pages N]\n"
    "                 [--no-preemption-yield] [--flag-interpreted-methods]\n"
    "                 [--jit-on-first-send] [--interpreted] [--code-zone-kb KB] FILE.st...\n"
    "  imgbuild check FILE.image\n"
    "  imgbuild dump [summary|header|objects|object ADDR|classes|methods [PATTERN]|special|\n"
    "                 processes|canonical] FILE.image\n";

int usage(const std::string& problem) {
  std::cerr << "imgbuild: " << problem << "\n" << kUsage;
  return 2;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "10" is 10 and "010" is 8. Empty text is
// refused first because strtoull would yield 0 for it, and a leading minus because strtoull would
// wrap it round to a large value. Trailing characters, as in "12k", fail the *end test. On failure
// out keeps its old value.
bool parseNumber(const std::string& text, uint32_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a new one.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

int build(const std::vector<std::string>& args) {
  BuildRequest request;
  ImageVariant variant;
  std::string output;
  for (size_t i = 0; i < args.size(); ++i) {
    // Stays valid while value() advances i, since args itself does not change. The word after an
    // option that takes a value is consumed even if it starts with '-', and a repeated option
    // overwrites the earlier value.
    const std::string& a = args[i];
    // The option's value, or null when the command line ends first.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "-o" || a == "--output") {
      const std::string* v = value();
      if (!v) return usage(a + " needs a file name");
      output = *v;
    } else if (a == "--entry") {
      const std::string* v = value();
      if (!v) return usage("--entry needs 'Class selector'");
      request.entry = *v;
    } else if (a == "--set") {
      const std::string* v = value();
      if (!v || (*v != "primary" && *v != "alternate")) return usage("--set takes primary or alternate");
      request.set = *v == "primary" ? BytecodeSet::Primary : BytecodeSet::Alternate;
    } else if (a == "--kernel") {
      const std::string* v = value();
      if (!v) return usage("--kernel needs a directory");
      request.kernelDir = *v;
    } else if (a == "--base-address") {
      const std::string* v = value();
      if (!v || !parseNumber(*v, variant.baseAddress)) return usage("--base-address needs an address");
    } else if (a == "--two-segments") {
      variant.twoSegments = true;
    } else if (a == "--segment-gap") {
      const std::string* v = value();
      if (!v || !parseNumber(*v, variant.segmentGap)) return usage("--segment-gap needs a byte count");
      // Giving a gap implies two segments, even when the gap is 0, which means adjacent ones.
      // Whether the number suits the image format is not judged here.
      variant.twoSegments = true;
    } else if (a == "--byte-swapped") {
      variant.byteSwapped = true;
    } else if (a == "--prefix") {
      variant.prefix = true;
    } else if (a == "--free-chunks") {
      variant.freeChunks = true;
    } else if (a == "--stack-pages") {
      const std::string* v = value();
      uint32_t pages = 0;
      // The limit is tested before the narrowing cast: 65536 would otherwise become 0, which
      // stands for the VM's default. The code-zone size below is held to the same limit for the
      // same reason.
      if (!v || !parseNumber(*v, pages) || pages > 0xFFFF) return usage("--stack-pages needs a count up to 65535");
      variant.stackPages = static_cast<uint16_t>(pages);
    } else if (a == "--no-preemption-yield") {
      variant.noPreemptionYield = true;
    } else if (a == "--flag-interpreted-methods") {
      variant.flagInterpretedMethods = true;
    } else if (a == "--jit-on-first-send") {
      variant.compileOnFirstSend = true;
    } else if (a == "--interpreted") {
      variant.interpreted = true;
    } else if (a == "--code-zone-kb") {
      const std::string* v = value();
      uint32_t kb = 0;
      if (!v || !parseNumber(*v, kb) || kb > 0xFFFF) return usage("--code-zone-kb needs a size in KB up to 65535");
      variant.codeZoneKB = static_cast<uint16_t>(kb);
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      // Order on the command line is kept, and it is the order in which the files are read after
      // the kernel's.
      request.files.push_back(a);
    }
  }
  // Checked after the loop because options may come in any order, also after the source files.
  if (output.empty()) return usage("build needs -o OUT.image");
  if (request.entry.empty()) return usage("build needs --entry 'Class selector'");
  try {
    LaidOutImage image = buildImage(request);
    // The whole image is built in memory before writeImageFile is called, so an error in the
    // source or the variant leaves an existing output file untouched.
    writeImageFile(output, writeImage(image, variant));
  } catch (const SourceError& e) {
    // This handler must precede the one for std::exception, which would also match. The message
    // already starts with file, line and column, so it gets no program prefix.
    std::cerr << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "imgbuild: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int check(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("check takes one image file");
  try {
    Image image = Image::readFile(args[0]);
    // Faults in a readable image are results and go to standard output, one per line with a
    // closing count; an image that cannot be read is reported on standard error. Both end in
    // status 1.
    std::vector<std::string> faults = checkImage(image);
    for (const auto& f : faults) std::cout << args[0] << ": " << f << "\n";
    if (!faults.empty()) {
      std::cout << args[0] << ": " << faults.size() << " fault" << (faults.size() == 1 ? "" : "s") << "\n";
      return 1;
    }
  } catch (const ImageError& e) {
    std::cerr << "imgbuild: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int dump(const std::vector<std::string>& args) {
  if (args.empty()) return usage("dump needs an image file");
  // The file is the last argument and the kind of dump the first, if there are at least two. With
  // a single argument it is the file and the summary is shown, so "dump header" looks for a file
  // named header.
  std::string what = args.size() > 1 ? args[0] : "summary";
  std::string file = args.back();
  std::string argument = args.size() > 2 ? args[1] : "";
  bool takesArgument = what == "object" || what == "methods";
  // Only object and methods accept a word between kind and file: "dump object 0x10000000 a.image"
  // has three arguments, while "dump header x a.image" is refused.
  if (args.size() > (takesArgument ? 3u : 2u)) return usage("too many arguments to dump " + what);
  if (what == "object" && argument.empty()) return usage("dump object needs an address");
  try {
    // Read before the kind of dump is looked up, so an unreadable file is reported ahead of an
    // unknown kind.
    Image image = Image::readFile(file);
    if (what == "summary") dumpSummary(image, std::cout);
    else if (what == "header") dumpHeader(image, std::cout);
    else if (what == "objects") dumpObjects(image, std::cout);
    else if (what == "classes") dumpClasses(image, std::cout);
    else if (what == "methods") dumpMethods(image, argument, std::cout);
    else if (what == "special") dumpSpecialObjects(image, std::cout);
    else if (what == "processes") dumpProcesses(image, std::cout);
    else if (what == "canonical") dumpCanonical(image, std::cout);
    else if (what == "object") {
      uint32_t address;
      // address has no value until parseNumber succeeds, so this test must come before its use.
      if (!parseNumber(argument, address)) return usage("dump object needs an address, not " + argument);
      dumpObject(image, address, std::cout);
    } else {
      return usage("unknown dump " + what);
    }
  } catch (const ImageError& e) {
    std::cerr << "imgbuild: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  std::string command = argv[1];
  // The argc test above guarantees that argv + 2 does not pass argv + argc; with a bare command
  // the list is empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "build") return build(args);
  if (command == "check") return check(args);
  if (command == "dump") return dump(args);
  if (command == "-h" || command == "--help" || command == "help") {
    // Help that was asked for goes to standard output with status 0, unlike the same text after a
    // mistake.
    std::cout << kUsage;
    return 0;
  }
  return usage("unknown command " + command);
}
