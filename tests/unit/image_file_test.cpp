// Image-file I/O on real files: open modes, 64-bit positions, truncation at
// close, short reads answered without a window, and long paths.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host/image_file.h"

namespace {

// Exercises the image-file calls on real files, each test in a temporary directory of its own that
// is removed afterwards. A handle of 0 means that opening failed; any other handle carries a
// position that reads, writes and seeks move. Closing matters as much as writing: a file opened
// with "wb" is cut at its position at that moment, so a test that seeks back must return to the
// end first if it wants the whole file. Helpers write and read the files through stdio,
// independently of the code under test.
class ImageFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char templ[] = "/tmp/zervaw-imagefile-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir = templ;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string path(const std::string& name) { return dir + "/" + name; }

  void writeFile(const std::string& name, const std::string& contents) {
    FILE* f = fopen(path(name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
  }

  std::string readFile(const std::string& name) {
    std::string contents;
    FILE* f = fopen(path(name).c_str(), "rb");
    // Keeps an absent file apart from an empty one, which reads as "".
    if (!f) return "<missing>";
    // c is an int so that a 0xFF byte is not taken for EOF.
    for (int c; (c = fgetc(f)) != EOF;) contents.push_back(static_cast<char>(c));
    fclose(f);
    return contents;
  }

  std::string dir;
};

TEST_F(ImageFile, OpenModes) {
  struct Case {
    const char* mode;
    bool existing;       // the file exists beforehand, holding "old"
    bool opens;
    const char* after;   // contents after open and close
  };
  // Any mode containing 'a' is refused, even after a 'w', and must neither create nor empty the
  // file. "r+b" closes at position 0 without a write and still keeps "old".
  const Case cases[] = {
      {"wb", true, true, ""},      {"wb", false, true, ""},   {"w", true, true, ""},
      {"rb", true, true, "old"},   {"r", true, true, "old"},  {"rb", false, false, "<missing>"},
      {"r+b", true, true, "old"},  {"ab", true, false, "old"}, {"a+", true, false, "old"},
      {"ab", false, false, "<missing>"}, {"wa", true, false, "old"},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::string name = "f" + std::to_string(index++);
    if (c.existing) writeFile(name, "old");
    vlImageFile file = vlImageFileOpen(path(name).c_str(), c.mode);
    EXPECT_EQ(c.opens, file != 0) << c.mode;
    if (file) vlImageFileClose(file);
    EXPECT_EQ(c.after, readFile(name)) << c.mode;
  }
  EXPECT_EQ(0, vlImageFileOpen(path("x").c_str(), nullptr));
  EXPECT_EQ(0, vlImageFileOpen(nullptr, "rb"));
}

TEST_F(ImageFile, DescriptorsAreCloseOnExec) {
  vlImageFile file = vlImageFileOpen(path("cloexec").c_str(), "wb");
  ASSERT_NE(0, file);
  // A handle is the descriptor plus one, which leaves 0 free to mean failure even for descriptor
  // 0.
  EXPECT_TRUE(fcntl(static_cast<int>(file - 1), F_GETFD) & FD_CLOEXEC);
  vlImageFileClose(file);
}

TEST_F(ImageFile, WriteSeekReadAndPositionsBeyondFourGigabytes) {
  vlImageFile file = vlImageFileOpen(path("big").c_str(), "wb");
  ASSERT_NE(0, file);
  // Counts are in items, positions in bytes: 4 items of 2 bytes move the position to 8.
  EXPECT_EQ(4u, vlImageFileWrite("abcdefgh", 2, 4, file));
  EXPECT_EQ(8, vlImageFilePosition(file));
  // 5368709123, which needs more than 32 bits; a truncated offset would land at 1073741827
  // instead.
  const int64_t far = (int64_t{5} << 30) + 3;  // a sparse file past 2^32
  EXPECT_EQ(far, vlImageFileSeek(file, far));
  EXPECT_EQ(1u, vlImageFileWrite("Z", 1, 1, file));
  EXPECT_EQ(far + 1, vlImageFilePosition(file));
  // The file is far + 1 bytes long, so two bytes before its end is far - 1.
  EXPECT_EQ(far - 1, vlImageFileSeekEnd(file, -2));
  // Back to the end before closing; otherwise the close would cut off the last two bytes,
  // including the Z.
  EXPECT_EQ(far + 1, vlImageFileSeekEnd(file, 0));
  vlImageFileClose(file);

  file = vlImageFileOpen(path("big").c_str(), "rb");
  ASSERT_NE(0, file);
  EXPECT_EQ(far, vlImageFileSeek(file, far));
  char byte = 0;
  EXPECT_EQ(1u, vlImageFileRead(&byte, 1, 1, file));
  EXPECT_EQ('Z', byte);
  EXPECT_EQ(2, vlImageFileSeek(file, 2));
  char words[6] = {};
  EXPECT_EQ(2u, vlImageFileRead(words, 3, 2, file));
  EXPECT_EQ(std::string("cdefgh"), std::string(words, 6));
  vlImageFileClose(file);
  // The reader closed at position 8, so a cut there would show in the size.
  struct stat st;
  ASSERT_EQ(0, stat(path("big").c_str(), &st));
  EXPECT_EQ(far + 1, st.st_size) << "closing a file opened for reading leaves it whole";
}

TEST_F(ImageFile, CloseCutsAWrittenFileAtItsPosition) {
  vlImageFile file = vlImageFileOpen(path("cut").c_str(), "wb");
  ASSERT_NE(0, file);
  vlImageFileWrite("0123456789", 1, 10, file);
  // Writing one byte at 4 leaves the position at 5, and the close drops the remaining old digits
  // "56789".
  vlImageFileSeek(file, 4);
  vlImageFileWrite("x", 1, 1, file);
  vlImageFileClose(file);
  EXPECT_EQ("0123x", readFile("cut"));
}

TEST_F(ImageFile, ShortReadWithoutAWindowIsAbortedNotRetried) {
  writeFile("short", "0123456789");
  vlImageFile file = vlImageFileOpen(path("short").c_str(), "rb");
  ASSERT_NE(0, file);
  vlImageFileSeek(file, 4);
  // Zero-filled, so that the six bytes read end in a terminator and can be compared as a string.
  char buffer[16] = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(1u, vlImageFileRead(buffer, 4, 4, file)) << "whole items only: 6 bytes are 1 item";
  std::string box = testing::internal::GetCapturedStderr();
  EXPECT_EQ("Vorlane Warning Image file read problem (6 out of 16 bytes read)\n", box);
  // The two bytes beyond the one whole item are still delivered, though the count leaves them out.
  EXPECT_EQ(std::string("456789"), std::string(buffer));
  vlImageFileClose(file);
}

TEST_F(ImageFile, EmptyAndOverflowingRequestsReadNothing) {
  writeFile("data", "0123456789");
  vlImageFile file = vlImageFileOpen(path("data").c_str(), "rb");
  ASSERT_NE(0, file);
  char buffer[4];
  EXPECT_EQ(0u, vlImageFileRead(buffer, 0, 4, file));
  EXPECT_EQ(0u, vlImageFileRead(buffer, 4, 0, file));
  // The byte count overflows size_t, so it must be rejected before anything is read into the
  // 4-byte buffer.
  EXPECT_EQ(0u, vlImageFileRead(buffer, SIZE_MAX / 2, 4, file));
  // None of the three requests may move the position.
  EXPECT_EQ(0, vlImageFilePosition(file));
  vlImageFileClose(file);
}

TEST_F(ImageFile, LongPathsOpen) {
  std::string deep = dir;
  // Each level adds 91 characters, 364 in all, while every single name stays within the usual
  // 255-byte limit. The directories are made one by one because mkdir does not create parents.
  for (int i = 0; i < 4; ++i) {
    deep += "/" + std::string(90, static_cast<char>('a' + i));
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  }
  std::string name = deep + "/long.image";
  // Guards the test itself: a shorter path would prove nothing about long ones.
  ASSERT_GT(name.size(), 300u);
  vlImageFile file = vlImageFileOpen(name.c_str(), "wb");
  ASSERT_NE(0, file);
  EXPECT_EQ(3u, vlImageFileWrite("abc", 1, 3, file));
  vlImageFileClose(file);
  file = vlImageFileOpen(name.c_str(), "rb");
  ASSERT_NE(0, file);
  char buffer[3];
  EXPECT_EQ(3u, vlImageFileRead(buffer, 1, 3, file));
  vlImageFileClose(file);
}

}  // namespace
