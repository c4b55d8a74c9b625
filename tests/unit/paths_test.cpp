// Path rules on Linux paths: absolute, making absolute, directory part.
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host/paths.h"

namespace {

// Runs three path functions over tables of cases. The two that build a path write into the
// caller's buffer, whose size includes the terminator, and answer 1 or 0. Making a path absolute
// depends on the working directory, which belongs to the whole process, so those cases run inside
// inDirectory, which changes it and puts it back.
TEST(Paths, AbsoluteMeansALeadingSlash) {
  const std::pair<int, const char*> cases[] = {
      {1, "/"}, {1, "/a/b.image"}, {1, "//x"}, {0, ""}, {0, "a/b"}, {0, "./a"},
      {0, "C:\\vm\\x.image"}, {0, "C:/x"}, {0, "\\\\server\\share"}, {0, "~/x"},
  };
  for (auto [expected, path] : cases) EXPECT_EQ(expected, vlIsAbsolutePath(path)) << path;
  EXPECT_EQ(0, vlIsAbsolutePath(nullptr));
}

TEST(Paths, DirnameKeepsEverythingUpToTheLastSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/", "/a/b/c.image"}, {"c.image", "c.image"}, {"/", "/x"}, {"a/", "a/"},
      {"./", "./my.image"},      {"a\\b", "a\\b"},         {"", ""},   {"/a/b\\c/", "/a/b\\c/d"},
  };
  for (auto [expected, path] : cases) {
    char out[64];
    EXPECT_EQ(1, vlPathExtractDirname(out, sizeof out, path)) << path;
    EXPECT_STREQ(expected, out) << path;
  }
  // The directory part "/abc/" needs six bytes with its terminator; four leave room for three
  // characters, so "/ab" remains.
  char small[4];
  EXPECT_EQ(0, vlPathExtractDirname(small, sizeof small, "/abc/d"));
  EXPECT_STREQ("/ab", small) << "cut to the buffer and terminated";
}

// Runs the body with the working directory set to dir, then restores it.
template <typename Body>
void inDirectory(const char* dir, Body body) {
  char saved[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  ASSERT_EQ(0, chdir(dir));
  // An ASSERT that fails in body returns from body alone, so the directory is still restored
  // below.
  body();
  ASSERT_EQ(0, chdir(saved));
}

TEST(Paths, MakeAbsoluteJoinsTheCurrentDirectory) {
  char templ[] = "/tmp/zervaw-paths-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  std::string dir = templ;
  inDirectory(templ, [&] {
    // One leading "./" is dropped and no more: "././x" keeps its second one, and "../x" is joined
    // unresolved.
    const std::pair<std::string, const char*> cases[] = {
        {dir + "/my.image", "my.image"},   {dir + "/my.image", "./my.image"},
        {dir + "/../x", "../x"},           {dir + "/.hidden", ".hidden"},
        {dir + "/./x", "././x"},           {"/abs/x.image", "/abs/x.image"},
        {dir + "/.\\x", ".\\x"},
    };
    for (auto& [expected, path] : cases) {
      char out[256];
      EXPECT_EQ(1, vlPathMakeAbsolute(out, sizeof out, path)) << path;
      EXPECT_EQ(expected, out) << path;
    }
    char tight[64];
    // The directory name has 24 characters, so room is 64 - 24 - 2 = 38: 24 + 1 + 38 + 1 fills the
    // buffer exactly, and 39 is one too many.
    size_t room = sizeof tight - dir.size() - 2;  // the '/' and the terminator
    std::string fits(room, 'f'), overflows(room + 1, 'o');
    EXPECT_EQ(1, vlPathMakeAbsolute(tight, sizeof tight, fits.c_str()));
    EXPECT_EQ(dir + "/" + fits, tight);
    EXPECT_EQ(0, vlPathMakeAbsolute(tight, sizeof tight, overflows.c_str()));
    EXPECT_STREQ("", tight) << "a path that does not fit is refused, never cut";
    std::string longAbsolute = "/" + std::string(sizeof tight, 'a');
    EXPECT_EQ(0, vlPathMakeAbsolute(tight, sizeof tight, longAbsolute.c_str()));
    EXPECT_STREQ("", tight);
  });
  rmdir(templ);
  // The root already ends in a slash, so joining must not add a second one.
  inDirectory("/", [] {
    char out[64];
    EXPECT_EQ(1, vlPathMakeAbsolute(out, sizeof out, "my.image"));
    EXPECT_STREQ("/my.image", out);
  });
}

}  // namespace
