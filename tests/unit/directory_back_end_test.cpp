// The directory back end against the real file system: a listing compared
// entry for entry with Python's os.scandir (names, kinds, sizes, local
// modification times since 1901), continuation and restart, named entries,
// creation and removal, bad paths, and the time formula's calendar.
#include "plugins/FilePlugin/directory_back_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>

#include "tests/unit/file_test_support.h"

namespace {

using Listing = std::map<std::string, std::tuple<vlInt, vlLong, uint32_t>>;  // name -> (is dir, size, mtime)

// What Python sees in the directory, one "name<TAB>isdir<TAB>size<TAB>mtime"
// line each; the time is local seconds since 1901.
Listing pythonListing(const std::string& directory) {
  // The time is the local wall clock read back as if it were UTC, then moved to an epoch of 1901:
  // 1901 to 1970 is 69 years with 17 leap days, so 25202 days of 86400 seconds, or 2177452800.
  // Both stat and is_dir follow symbolic links, so a link is listed with its target's kind and
  // size. A directory's size is put at 0, as the back end reports it.
  std::string script =
      "import calendar, os, sys, time\n"
      "for e in os.scandir(sys.argv[1]):\n"
      "    st = e.stat()\n"
      "    d = e.is_dir()\n"
      "    t = calendar.timegm(time.localtime(int(st.st_mtime))) + 2177452800\n"
      "    print('%s\\t%d\\t%d\\t%d' % (e.name, d, 0 if d else st.st_size, t % 2**32))\n";
  // The script lies beside the directory, not in it, or it would turn up in its own listing. That
  // needs a path without a trailing delimiter.
  std::string scriptPath = directory + ".py";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python reads it.
  std::ofstream(scriptPath) << script;
  std::string command = std::string(ZERVAW_PYTHON) + " " + scriptPath + " " + directory;
  Listing listing;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty listing stands for failure; callers notice it because they expect entries.
  if (pipe == nullptr) return listing;
  char line[1024];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    char name[512];
    int isDir = 0;
    long long size = 0;
    unsigned long time = 0;
    // The name runs up to the first tab, so blanks in it survive, and 511 leaves room for the
    // terminator. A line that does not give all four fields is dropped.
    if (sscanf(line, "%511[^\t]\t%d\t%lld\t%lu", name, &isDir, &size, &time) == 4)
      listing[name] = {isDir, size, static_cast<uint32_t>(time)};
  }
  pclose(pipe);
  std::filesystem::remove(scriptPath);
  return listing;
}

// Each test gets its own scratch directory and a freshly started back end, so neither files nor a
// remembered listing position carry over.
struct DirectoryBackEnd : testing::Test {
  ScratchDirectory scratch;
  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    startFileBackEnd();
  }
  // Indices count from 1. The path goes over as bytes and a length.
  vlInt lookup(const std::string& path, vlInt index, DirEntryInfo& entry) {
    return dir_Lookup(path.data(), static_cast<vlInt>(path.size()), index, &entry);
  }
  vlInt entryLookup(const std::string& path, const std::string& name, DirEntryInfo& entry) {
    return dir_EntryLookup(path.data(), static_cast<vlInt>(path.size()), name.data(),
                           static_cast<vlInt>(name.size()), &entry);
  }
  // Asking for 1, 2, 3 and so on takes the continuing path of the lookup. Any answer but
  // DirEntryFound ends the loop, so a bad path gives an empty listing here, not an error.
  Listing listAll(const std::string& path) {
    Listing listing;
    DirEntryInfo entry;
    for (vlInt index = 1; lookup(path, index, entry) == DirEntryFound; index++) {
      std::string name(entry.nameBytes, static_cast<size_t>(entry.nameLength));
      // The map would silently merge a name answered twice, so repeats have to be caught before
      // the entry is stored.
      EXPECT_EQ(0u, listing.count(name)) << name << " answered twice";
      listing[name] = {entry.isDirectory, entry.size, entry.modificationTime};
    }
    return listing;
  }
};

TEST_F(DirectoryBackEnd, ListsWhatTheFileSystemHoldsOnceEach) {
  std::ofstream(scratch / "plain.txt") << "twelve bytes";
  std::ofstream(scratch / "Ünïcode name") << "x";
  std::filesystem::create_directory(scratch / "sub");
  // The target is relative to the link's own directory. Both listings should show the link as a
  // plain file of 12 bytes, the size of its target.
  std::filesystem::create_symlink("plain.txt", scratch / "link");
  {
    // Writing one byte at offset 5 * 2^30 - 1 makes a file of exactly 5 GiB without writing the
    // rest. The enclosing block closes the stream, so the size is final before either listing is
    // taken.
    std::ofstream big(scratch / "big.bin");
    big.seekp((std::streamoff{5} << 30) - 1);
    big.put('!');
  }
  Listing expected = pythonListing(scratch.path);
  // Checked first, so that a Python run that failed and an empty answer from the back end cannot
  // pass as equal.
  ASSERT_EQ(5u, expected.size());
  EXPECT_EQ(expected, listAll(scratch.path));
  EXPECT_EQ(expected, listAll(scratch.path + "/"));  // the same with a trailing delimiter
  // A size cut to 32 bits would come out as 1 GiB here, since 5 * 2^30 mod 2^32 is 2^30.
  EXPECT_EQ((vlLong{5} << 30), std::get<1>(listAll(scratch.path)["big.bin"]));
}

TEST_F(DirectoryBackEnd, ContinuesOnlyFromTheLastIndexAndRestartsOtherwise) {
  for (const char* name : {"a", "b", "c"}) std::ofstream(scratch / name) << name;
  DirEntryInfo entry;
  // No lookup of index 1 came before, so the back end has to walk from the start to reach the
  // second entry.
  ASSERT_EQ(DirEntryFound, lookup(scratch.path, 2, entry));
  std::string second(entry.nameBytes, static_cast<size_t>(entry.nameLength));
  ASSERT_EQ(DirEntryFound, lookup(scratch.path, 2, entry));  // the same index again: restart
  EXPECT_EQ(second, std::string(entry.nameBytes, static_cast<size_t>(entry.nameLength)));
  // This follows index 2 directly and so continues the open listing; the three files are then used
  // up, and index 4 finds nothing.
  ASSERT_EQ(DirEntryFound, lookup(scratch.path, 3, entry));
  EXPECT_EQ(DirNoMoreEntries, lookup(scratch.path, 4, entry));
  EXPECT_EQ(DirNoMoreEntries, lookup(scratch.path, 99, entry));
  // A lookup that finds nothing also clears the name length, so no earlier name is left to be
  // read.
  EXPECT_EQ(0, entry.nameLength);

  std::filesystem::create_directory(scratch / "empty");
  EXPECT_EQ(DirNoMoreEntries, lookup(scratch / "empty", 1, entry));
  EXPECT_EQ(DirBadPath, lookup(scratch / "missing", 1, entry));
  EXPECT_EQ(DirBadPath, lookup(scratch / "a", 1, entry));  // a file is no directory
  ASSERT_EQ(DirEntryFound, lookup("", 1, entry));           // one root
  EXPECT_EQ("/", std::string(entry.nameBytes, static_cast<size_t>(entry.nameLength)));
  EXPECT_EQ(1, entry.isDirectory);
  EXPECT_EQ(DirNoMoreEntries, lookup("", 2, entry));
  // Neither the end of a listing nor a bad path fails the primitive; both are told by the answer
  // alone.
  EXPECT_EQ(0, primFailCode);
}

TEST_F(DirectoryBackEnd, NamedEntriesAnswerTheNameAsAskedAndNeverOverrunIt) {
  std::ofstream(scratch / "Named") << "abc";
  std::filesystem::create_directory(scratch / "dir");
  std::ofstream(scratch / "dir/inner") << "12345";
  DirEntryInfo entry;
  ASSERT_EQ(DirEntryFound, entryLookup(scratch.path, "Named", entry));
  EXPECT_EQ(3, entry.size);
  EXPECT_EQ(0, entry.isDirectory);
  EXPECT_EQ(std::get<2>(pythonListing(scratch.path)["Named"]), entry.modificationTime);
  EXPECT_EQ(DirNoMoreEntries, entryLookup(scratch.path, "named", entry));  // case matters here
  // A relative path of several components is answered as given, longer
  // than any name buffer.
  std::string padded;
  // 80 times two bytes plus the nine of "dir/inner" makes a name of 169 bytes.
  for (int i = 0; i < 80; i++) padded += "./";
  padded += "dir/inner";
  ASSERT_EQ(DirEntryFound, entryLookup(scratch.path, padded, entry));
  EXPECT_EQ(padded, std::string(entry.nameBytes, static_cast<size_t>(entry.nameLength)));
  EXPECT_EQ(5, entry.size);
  ASSERT_EQ(DirEntryFound, entryLookup(scratch.path + "/", "dir", entry));
  EXPECT_EQ(1, entry.isDirectory);
  EXPECT_EQ(0, entry.size);
  // 300 bytes is more than Linux file systems commonly allow for one component; the answer is a
  // missing entry, not a failed primitive.
  EXPECT_EQ(DirNoMoreEntries, entryLookup(scratch.path, std::string(300, 'n'), entry));
  // Under the empty path the root is the one entry, and only its exact spelling is found.
  EXPECT_EQ(DirEntryFound, entryLookup("", "/", entry));
  EXPECT_EQ(DirNoMoreEntries, entryLookup("", "//", entry));
  EXPECT_EQ(0, primFailCode);
}

TEST_F(DirectoryBackEnd, CreatesAndRemovesDirectoriesAndRefusesOverlongPaths) {
  std::string made = scratch / "made";
  EXPECT_EQ(1, dir_Create(made.data(), static_cast<vlInt>(made.size())));
  EXPECT_TRUE(std::filesystem::is_directory(made));
  EXPECT_EQ(0, dir_Create(made.data(), static_cast<vlInt>(made.size())));  // already there
  std::ofstream(made + "/keep") << "k";
  EXPECT_EQ(0, dir_Delete(made.data(), static_cast<vlInt>(made.size())));  // not empty
  std::filesystem::remove(made + "/keep");
  EXPECT_EQ(1, dir_Delete(made.data(), static_cast<vlInt>(made.size())));
  EXPECT_FALSE(std::filesystem::exists(made));
  // The refusals above answered 0 and left the fail code alone, unlike the overlong paths below.
  EXPECT_EQ(0, primFailCode);

  std::string tooLong(static_cast<size_t>(FileMaxPathBytes) + 1, 'd');
  DirEntryInfo entry;
  vlInt length = static_cast<vlInt>(tooLong.size());
  // In the last call the directory is a good one and only the name is too long, so the name's
  // length has to be checked as well.
  const std::function<vlInt()> calls[] = {
      [&] { return dir_Create(tooLong.data(), length); },
      [&] { return dir_Delete(tooLong.data(), length); },
      [&] { return lookup(tooLong, 1, entry); },
      [&] { return entryLookup(scratch.path, tooLong, entry); },
  };
  for (const auto& call : calls) {
    // Reset before each call, so that every one of them must set the code itself.
    primFailCode = 0;
    EXPECT_EQ(0, call());
    EXPECT_EQ(1, primFailCode);
  }
  // The code is global and would otherwise stay set for whatever runs next.
  primFailCode = 0;
  EXPECT_EQ('/', dir_Delimitor());
}

TEST(VorlaneTime, CountsFrom1901WithEveryFourthYearALeapYear) {
  struct Case {
    uint32_t expected;
    int year, month, day, hour, minute, second;
  };
  // The second case is one common year plus 1:01:01, which is 3661 seconds. For 1904-02-29 it is
  // three common years, January's 31 days and 28 days of February.
  const Case cases[] = {
      {0u, 1901, 1, 1, 0, 0, 0},
      {86400u * 365 + 3600 + 61, 1902, 1, 1, 1, 1, 1},
      {86400u * (3 * 365 + 31 + 28), 1904, 2, 29, 0, 0, 0},
      {86400u * (3 * 365 + 31 + 29), 1904, 3, 1, 0, 0, 0},  // the leap day counted from March
      {2177452800u + 1456790400u, 2016, 3, 1, 0, 0, 0},      // the Unix epoch's 2016-03-01
      // 2100 is taken for a leap year: one day more than the calendar, mod 2^32.
      {static_cast<uint32_t>(2177452800ull + 4107542400ull + 86400), 2100, 3, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The fields not set below stay 0, the day of the year among them, so the right answers can
    // come only from the date and time of day.
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0.
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(c.expected, convertToVorlaneTime(&t)) << c.year << "-" << c.month << "-" << c.day;
  }
}

}  // namespace
