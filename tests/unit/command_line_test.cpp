// The command-line parser and the attribute texts, called directly.
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/startup/build_info.h"
#include "platform/startup/command_line.h"
#include "platform/window/window_system.h"
#include "vm/exec/execution_registers.h"

namespace {

// Parses a command line given as words; the words live as long as the test.
struct CommandLine {
  // argv points into these strings, so words has to stay unchanged once the pointers are taken. A
  // copy of this struct would still point at the strings of its source.
  std::vector<std::string> words;
  std::vector<char*> argv;
  int status;

  explicit CommandLine(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string& word : words) argv.push_back(word.data());
    // The closing null is not counted: the parser is given words.size(), one less than
    // argv.size(), just as main receives its arguments.
    argv.push_back(nullptr);
    status = vorlane_parseCommandLineArguments(static_cast<int>(words.size()), argv.data());
  }
};

// Attribute n as the image would read it, or "<none>" when n names no
// attribute. Reading never fails the current primitive itself.
std::string attributeText(int n) {
  // The failure code is a global that an earlier read may have left set, so it is cleared for the
  // check below to speak of this read alone.
  primFailCode = 0;
  int size = attributeSize(n);
  // The filler shows up in a comparison if the copy writes fewer bytes than attributeSize
  // announced.
  std::string text(static_cast<size_t>(size), '?');
  getAttributeIntoLength(n, text.data(), size);
  EXPECT_EQ(0, primFailCode) << "attribute " << n;
  // A missing attribute and an empty one both have size 0. Only the null from attributeString
  // tells them apart, and a missing one with a size is reported as a mismatch of the two
  // functions.
  if (!attributeString(n)) return size == 0 ? "<none>" : "<none, but sized>";
  return text;
}

// In these rows attribute 0 is the program word, -n is word n up to and including the image name,
// and 2 onwards are the words after the image name or after "--". For "zervaw my.image -headless",
// -1 is my.image and 2 is -headless.
struct ParseCase {
  std::vector<std::string> words;
  int headless;
  int trace;
  const char* shortImage;
  std::vector<std::pair<int, const char*>> attributes;
};

TEST(CommandLine, OptionsImageNameAndImageArguments) {
  const ParseCase cases[] = {
      {{"zervaw"}, 0, 0, "", {{0, "zervaw"}, {-1, "<none>"}, {2, "<none>"}}},
      {{"zervaw", "-headless", "my"}, 1, 0, "my.image",
       {{-1, "-headless"}, {-2, "my"}, {-3, "<none>"}, {2, "<none>"}}},
      {{"zervaw", "my.image", "-headless"}, 0, 0, "my.image",
       {{-1, "my.image"}, {2, "-headless"}, {3, "<none>"}}},
      {{"zervaw", "--headless"}, 1, 0, "", {{-1, "--headless"}}},
      {{"zervaw", "-headless", "-interactive"}, 0, 0, "", {{-2, "-interactive"}}},
      {{"zervaw", "--no-interactive", "--headfull", "-no-interactive"}, 1, 0, "", {}},
      {{"zervaw", "-trace-module-loads"}, 0, 1, "", {}},
      {{"zervaw", "--full-trace", "x"}, 0, 1, "x.image", {{-2, "x"}}},
      {{"zervaw", "--", "a", "b"}, 0, 0, "", {{-1, "<none>"}, {2, "a"}, {3, "b"}, {4, "<none>"}}},
      {{"zervaw", "-headless", "--", "-x", "--"}, 1, 0, "", {{2, "-x"}, {3, "--"}}},
      {{"zervaw", "my.image.bak", "--", "-x"}, 0, 0, "my.image.bak", {{2, "--"}, {3, "-x"}}},
      {{"zervaw", "a.imagex"}, 0, 0, "a.imagex", {}},
  };
  // The results are globals shared by all rows, so a parse must also reset them: the second row
  // sets headless to 1 and the third expects 0 again.
  for (const ParseCase& c : cases) {
    CommandLine line(c.words);
    std::string label = ::testing::PrintToString(c.words);
    EXPECT_EQ(0, line.status) << label;
    EXPECT_EQ(c.headless, headlessMode) << label;
    EXPECT_EQ(c.trace, vlVMOptionTraceModuleLoading) << label;
    EXPECT_STREQ(c.shortImage, shortImageName) << label;
    for (auto [n, text] : c.attributes) EXPECT_EQ(text, attributeText(n)) << label << " attribute " << n;
  }
}

TEST(CommandLine, UnknownOptionsAnswerSeven) {
  for (const char* option : {"-x", "-", "-Headless", "---headless", "-headless=1"}) {
    testing::internal::CaptureStderr();
    // The bad option stands between a good one and an image name, so neither of these may hide it
    // or change the status.
    CommandLine line({"zervaw", "-headless", option, "my.image"});
    EXPECT_EQ(7, line.status) << option;
    EXPECT_EQ(std::string("unknown option: ") + option + "\n", testing::internal::GetCapturedStderr());
  }
}

TEST(CommandLine, ImageNameMustFitItsBuffer) {
  // The suffix adds 6 characters: 253 + 6 = 259 is the longest accepted name, while 254 + 6 = 260
  // is refused below.
  CommandLine fits({"zervaw", std::string(253, 'n')});
  EXPECT_EQ(0, fits.status);
  EXPECT_EQ(std::string(253, 'n') + ".image", shortImageName);

  // A name that already ends in .image gets no second suffix, otherwise these 259 characters would
  // grow to 265 and be refused.
  CommandLine fitsWithSuffix({"zervaw", std::string(253, 'n') + ".image"});
  EXPECT_EQ(0, fitsWithSuffix.status);

  testing::internal::CaptureStderr();
  CommandLine tooLong({"zervaw", std::string(254, 'n')});
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(0, tooLong.status);
  EXPECT_NE(std::string::npos, message.find("image name too long")) << message;
  // The two parses above left a name in this global, so a refused name must clear it.
  EXPECT_STREQ("", shortImageName);
}

TEST(CommandLine, ProgramDirectoryComesFromTheRunningExecutable) {
  char executable[4096];
  // readlink writes no terminator, so one byte is held back for the zero stored below.
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  ASSERT_GT(length, 0);
  executable[length] = 0;
  // The range ends one past the last slash, so the expected directory keeps its trailing slash.
  std::string expected(executable, strrchr(executable, '/') + 1);

  CommandLine line({"anything/typed"});
  EXPECT_EQ(expected, vmPath);
  EXPECT_EQ(vmPath, vorlanePlugins);
  EXPECT_EQ("anything/typed", attributeText(0));
  EXPECT_EQ(static_cast<int>(expected.size()), vmPathSize());

  char small[4] = {'X', 'X', 'X', 'X'};
  // The result is the number of bytes copied, without a terminator: the fourth byte keeps its X,
  // and a negative size copies nothing.
  EXPECT_EQ(3, vmPathGetLength(small, 3));
  EXPECT_EQ(0, memcmp(small, expected.data(), 3));
  EXPECT_EQ('X', small[3]);
  EXPECT_EQ(0, vmPathGetLength(small, -5));
}

TEST(CommandLine, AnEmptyArgumentVectorStillDescribesTheRun) {
  std::vector<char*> none{nullptr};
  EXPECT_EQ(0, vorlane_parseCommandLineArguments(0, none.data()));
  EXPECT_EQ("", attributeText(0));
}

TEST(Attributes, PlatformAndBuildTexts) {
  CommandLine line({"zervaw", "-headless"});
  ioInitWindowSystem(headlessMode);
  EXPECT_EQ("unix", attributeText(1001));
  EXPECT_EQ("linux", attributeText(1002));
  EXPECT_EQ("i686", attributeText(1003));
  EXPECT_EQ("Vantrel Closure Jex[Tesk] VM [JexInterpreterPrimitives Kolbrin.ulvet-qzt.2041]",
            attributeText(1004));
  EXPECT_EQ("null", attributeText(1005));
  EXPECT_EQ(0u, attributeText(1006).find("Zerva built for unix on ")) << attributeText(1006);
  EXPECT_NE(std::string::npos, attributeText(1006).find(" Compiler: " __VERSION__));
  EXPECT_EQ(0u, attributeText(1007).find("JexInterpreterPrimitives "));
  EXPECT_EQ(0u, attributeText(1008).find("JexCompiler "));
  std::string build = attributeText(1009);
  // npos is the largest size_t, so the chain of comparisons together with a found " By: " proves
  // that all three labels occur, in this order.
  size_t commit = build.find(" Commit: "), date = build.find(" Date: "), by = build.find(" By: ");
  EXPECT_TRUE(commit != std::string::npos && commit < date && date < by && by != std::string::npos)
      << build;
  // INT_MIN has no positive counterpart, so a lookup that negates n to index the words has to
  // exclude it first.
  for (int n : {INT_MIN, -1000, 1010, INT_MAX}) EXPECT_EQ("<none>", attributeText(n)) << n;
}

TEST(Attributes, CopiesFollowStrncpy) {
  CommandLine line({"zervaw", "img", "argument"});
  char buffer[12];
  memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(0, getAttributeIntoLength(2, buffer, 3));
  EXPECT_EQ(0, memcmp(buffer, "argX", 4)) << "exactly 3 bytes, no terminator";

  memset(buffer, 'X', sizeof buffer);
  getAttributeIntoLength(2, buffer, 11);
  EXPECT_EQ(0, memcmp(buffer, "argument\0\0\0X", 12)) << "zero-filled after a shorter text";

  memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(0, getAttributeIntoLength(2, buffer, 0));
  EXPECT_EQ('X', buffer[0]);

  primFailCode = 0;
  getAttributeIntoLength(3, buffer, 4);
  EXPECT_EQ(0, primFailCode);
  EXPECT_EQ(0, memcmp(buffer, "\0\0\0\0X", 5)) << "a missing attribute copies the empty text";
}

TEST(Attributes, ImageNameRoundTripsAndIsBounded) {
  std::string longName(300, 'q');
  EXPECT_EQ(259, imageNamePutLength(longName.data(), 300));
  EXPECT_EQ(259, imageNameSize());
  EXPECT_EQ(std::string(259, 'q'), imageName);

  // The text goes on past the count, so the 9 bytes given must decide where the name ends, not a
  // terminator.
  EXPECT_EQ(9, imageNamePutLength("/a/b.image-and-more", 9));
  EXPECT_EQ("/a/b.imag", attributeText(1));
  char buffer[16] = {};
  EXPECT_EQ(4, imageNameGetLength(buffer, 4));
  EXPECT_EQ(0, memcmp(buffer, "/a/b\0", 5));
  EXPECT_EQ(9, imageNameGetLength(buffer, 16));
  EXPECT_EQ(0, imageNameGetLength(buffer, -1));
}

TEST(Attributes, LogDirectoryIsFixed) {
  EXPECT_STREQ("", ioGetLogDirectory());
  // The null pointer with a size of 5 shows that the call answers 1 without reading the name.
  EXPECT_EQ(1, ioSetLogDirectoryOfSize(nullptr, 5));
}

}  // namespace
