// The file back end against the real file system in a scratch directory:
// round trips, 64-bit positions on a sparse file, truncation, rename and
// delete, the failures of each call, and records that are stale, copied,
// forged or left behind by a descriptor number the system has reused.
#include "plugins/FilePlugin/file_back_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/unit/file_test_support.h"

namespace {

namespace fs = std::filesystem;

// One protocol runs through these tests: a back end call that fails leaves primFailCode set, and
// it stays set until something clears it. The helper open clears it before its call, and codeAfter
// clears it once read.
struct FileBackEnd : testing::Test {
  ScratchDirectory scratch;
  void SetUp() override {
    // If mkdtemp failed the path is empty, and scratch / "a" would then name "/a" in the root
    // directory.
    ASSERT_FALSE(scratch.path.empty());
    startFileBackEnd();
  }
  // Opens path into a fresh record; answers whether the back end succeeded.
  bool open(FileRecord& record, const std::string& path, bool writable) {
    // Zeroed so that nothing left from an earlier open of the same record can pass for a result of
    // this one.
    memset(&record, 0, sizeof record);
    primFailCode = 0;
    vlFileOpen(&record, path.data(), static_cast<vlInt>(path.size()), writable);
    return primFailCode == 0;
  }
  // The failure code an operation left, cleared for the next one.
  static vlInt codeAfter(vlLong) {
    // The argument is ignored. Without the reset, an expected failure would show up again in the
    // next check that expects 0.
    vlInt code = primFailCode;
    primFailCode = 0;
    return code;
  }
  // Drops the count that was written, so a caller learns of a failure from codeAfter or from the
  // file's contents.
  static void write(FileRecord& record, const std::string& bytes) {
    vlFileWriteFromAt(&record, static_cast<vlInt>(bytes.size()), bytes.data(), 0);
  }
  // Reads through a stream of its own, independent of any record's position. A file that cannot be
  // opened gives the same empty string as an empty one.
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(FileBackEnd, WritesReadsBackAndKeepsAnExistingFileWhenOpenedForWriting) {
  std::string path = scratch / "round.txt";
  FileRecord record;
  ASSERT_FALSE(open(record, path, false));
  EXPECT_EQ(0, record.session);
  EXPECT_FALSE(fs::exists(path));

  ASSERT_TRUE(open(record, path, true));
  EXPECT_EQ(1, record.writable);
  EXPECT_EQ(fileSession, record.session);
  // Writing nothing succeeds with the answer 0, so the answer alone does not tell success from
  // failure; the code does.
  EXPECT_EQ(0, vlFileWriteFromAt(&record, 0, "", 0));
  // The last argument is an index into the buffer, not a file offset: from index 2, five bytes are
  // "hello".
  EXPECT_EQ(5, vlFileWriteFromAt(&record, 5, "xxhello", 2));
  EXPECT_EQ(0, codeAfter(0));
  EXPECT_EQ(1, vlFileAtEnd(&record));
  EXPECT_EQ(5, vlFileGetPosition(&record));
  EXPECT_EQ(1, vlFileClose(&record));
  EXPECT_EQ("hello", contents(path));

  // Opening for writing neither empties the file nor moves to its end: size 5, position 0, so the
  // "J" replaces the "h".
  ASSERT_TRUE(open(record, path, true));
  EXPECT_EQ(0, vlFileGetPosition(&record));
  EXPECT_EQ(5, vlFileSize(&record));
  write(record, "J");
  EXPECT_EQ(1, vlFileSetPosition(&record, 0));
  char buffer[16] = {};
  // Ten bytes are asked for and five come, which is no failure. They land at buffer[3] to
  // buffer[7], and the zeroed rest of the buffer ends the string.
  EXPECT_EQ(5, vlFileReadIntoAt(&record, 10, buffer, 3));
  EXPECT_STREQ("Jello", buffer + 3);
  // The position is now at the end, where a read answers 0 and leaves no failure code.
  EXPECT_EQ(0, vlFileReadIntoAt(&record, 10, buffer, 0));
  EXPECT_EQ(0, codeAfter(0));
  vlFileClose(&record);

  ASSERT_TRUE(open(record, path, false));
  EXPECT_EQ(0, record.writable);
  EXPECT_EQ(0, vlFileWriteFromAt(&record, 1, "z", 0));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ(0, vlFileTruncate(&record, 1));  // a read-only descriptor cannot be cut
  EXPECT_EQ(1, codeAfter(0));
  vlFileClose(&record);
  EXPECT_EQ("Jello", contents(path));
}

TEST_F(FileBackEnd, PositionsAndSizesPastFourGiBOnASparseFile) {
  std::string path = scratch / "sparse.bin";
  FileRecord record;
  ASSERT_TRUE(open(record, path, true));
  // 5 * 2^30 + 7 is 5368709127, which needs 33 bits; cut to 32 bits it would be 1073741831. The
  // braces make the shift itself 64 bits wide.
  const vlLong far = (vlLong{5} << 30) + 7;
  EXPECT_EQ(1, vlFileSetPosition(&record, far));
  EXPECT_EQ(far, vlFileGetPosition(&record));
  // Moving past the end does not lengthen the file. This write does, leaving a hole before its
  // three bytes.
  write(record, "end");
  EXPECT_EQ(0, codeAfter(0));
  EXPECT_EQ(far + 3, vlFileSize(&record));
  EXPECT_EQ(static_cast<uintmax_t>(far + 3), fs::file_size(path));

  EXPECT_EQ(1, vlFileSetPosition(&record, far + 1));
  char buffer[4] = {};
  // From far + 1 only "nd" is left of "end", so four bytes asked for give two.
  EXPECT_EQ(2, vlFileReadIntoAt(&record, 4, buffer, 0));
  EXPECT_EQ(std::string("nd"), std::string(buffer, 2));

  // 4 * 2^30 + 1 has 1 in its low 32 bits, so a length passed on in 32 bits would leave a one-byte
  // file.
  const vlLong cut = (vlLong{4} << 30) + 1;
  EXPECT_EQ(1, vlFileTruncate(&record, cut));
  // The position was far + 3 after the read. Truncating moves it to the cut, so the record is at
  // the end of the shorter file.
  EXPECT_EQ(cut, vlFileGetPosition(&record));
  EXPECT_EQ(static_cast<uintmax_t>(cut), fs::file_size(path));
  EXPECT_EQ(1, vlFileAtEnd(&record));
  EXPECT_EQ(0, vlFileSetPosition(&record, -1));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ(1, vlFileFlush(&record));
  EXPECT_EQ(1, vlFileSync(&record));
  EXPECT_EQ(0, codeAfter(0));
  vlFileClose(&record);
}

TEST_F(FileBackEnd, DescriptorsAreCloseOnExecAndADirectoryIsNoFile) {
  std::string path = scratch / "cloexec";
  FileRecord record;
  ASSERT_TRUE(open(record, path, true));
  // The flag belongs to the system's descriptor, so the handle is turned back into its number
  // first. With it set, a program started by exec does not inherit the file.
  int flags = fcntl(descriptorOfFileHandle(record.fileHandle), F_GETFD);
  EXPECT_NE(0, flags & FD_CLOEXEC);
  vlFileClose(&record);
  // POSIX lets a directory be opened read-only, so that case has to be refused by the back end
  // itself; for writing the system already refuses.
  for (bool writable : {false, true}) {
    EXPECT_FALSE(open(record, scratch.path, writable)) << writable;
    EXPECT_EQ(0, record.session);
  }
}

TEST_F(FileBackEnd, APipeHasNoPositionButSyncsAsNothingToDo) {
  std::string path = scratch / "fifo";
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  FileRecord record;
  ASSERT_TRUE(open(record, path, false));  // must not wait for a writer
  // A pipe cannot seek, so this 0 comes with a failure code, unlike the 0 of a file at its start.
  EXPECT_EQ(0, vlFileGetPosition(&record));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ(0, vlFileSetPosition(&record, 3));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ(0, vlFileAtEnd(&record));
  EXPECT_EQ(1, vlFileFlush(&record));
  EXPECT_EQ(0, codeAfter(0));
  vlFileClose(&record);
}

TEST_F(FileBackEnd, DeletesAndRenamesWithoutReplacing) {
  std::string a = scratch / "a", b = scratch / "b", c = scratch / "c";
  std::ofstream(a) << "A";
  std::ofstream(b) << "B";
  // Rename and delete need permission on the directory rather than on the file, so mode 0444 must
  // stop neither. The mode goes along with the file to its new name.
  chmod(a.c_str(), 0444);
  // POSIX rename would silently replace b. Here an existing target is a failure, and both files
  // must keep their contents.
  EXPECT_EQ(0, vlFileRenameOldSizeNewSize(a.data(), static_cast<vlInt>(a.size()), b.data(),
                                          static_cast<vlInt>(b.size())));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ("A", contents(a));
  EXPECT_EQ("B", contents(b));
  EXPECT_EQ(1, vlFileRenameOldSizeNewSize(a.data(), static_cast<vlInt>(a.size()), c.data(),
                                          static_cast<vlInt>(c.size())));
  EXPECT_EQ(0, codeAfter(0));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ("A", contents(c));
  EXPECT_EQ(0, vlFileRenameOldSizeNewSize(a.data(), static_cast<vlInt>(a.size()), c.data(),
                                          static_cast<vlInt>(c.size())));
  EXPECT_EQ(1, codeAfter(0));

  EXPECT_EQ(1, vlFileDeleteNameSize(c.data(), static_cast<vlInt>(c.size())));  // read-only, still deleted
  EXPECT_FALSE(fs::exists(c));
  EXPECT_EQ(0, vlFileDeleteNameSize(c.data(), static_cast<vlInt>(c.size())));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ(0, vlFileDeleteNameSize(scratch.path.data(), static_cast<vlInt>(scratch.path.size())));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_TRUE(fs::is_directory(scratch.path));
}

TEST_F(FileBackEnd, PathsThatCannotBeNamedFailBeforeTouchingAnything) {
  std::string withNul = scratch / "x";
  // The explicit length 2 keeps the NUL in the string. Taken as a C string, the path would end
  // there and name "x" instead.
  withNul += std::string("\0y", 2);
  std::string tooLong(static_cast<size_t>(FileMaxPathBytes) + 1, 'p');
  for (const std::string& path : {withNul, tooLong}) {
    FileRecord record;
    EXPECT_FALSE(open(record, path, true));
    EXPECT_EQ(0, vlFileDeleteNameSize(path.data(), static_cast<vlInt>(path.size())));
    EXPECT_EQ(1, codeAfter(0));
  }
  // A path cut at its NUL would have created this file.
  EXPECT_FALSE(fs::exists(scratch / "x"));
}

TEST_F(FileBackEnd, StaleCopiedAndForgedRecordsFail) {
  std::string path = scratch / "stale";
  FileRecord original;
  ASSERT_TRUE(open(original, path, true));
  FileRecord copy = original;
  write(copy, "ok");  // a copy works while its open lasts
  EXPECT_EQ(0, codeAfter(0));

  FileRecord otherRun = original;
  // Only the session differs; the handle and generation are those of an open file, so the session
  // alone must cause the refusal.
  otherRun.session = fileSession + 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, vlFileSize(&otherRun));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());  // another run's record fails quietly

  EXPECT_EQ(1, vlFileClose(&original));
  // Closing clears the handle in the record it was given. The copy still holds the old number,
  // which the checks below depend on.
  EXPECT_EQ(0u, original.fileHandle);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, vlFileClose(&original));  // closed twice: quietly
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());

  // The system hands the same descriptor number to the next open; the copy
  // of the closed record must not reach the new file.
  std::string other = scratch / "other";
  FileRecord next;
  ASSERT_TRUE(open(next, other, true));
  // POSIX gives out the lowest free number, so the closed one comes back. If the handles differed,
  // the checks below would not test reuse.
  ASSERT_EQ(copy.fileHandle, next.fileHandle);
  FileRecord forged = next;
  forged.generation = 0;
  testing::internal::CaptureStdout();
  // The copy and the forged record both carry a live handle and this run's session, so only the
  // generation gives them away. Two writes and one vlFileValid are refused, with one warning each:
  // three lines.
  EXPECT_EQ(0, vlFileWriteFromAt(&copy, 5, "stale", 0));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ(0, vlFileValid(&copy));
  EXPECT_EQ(0, vlFileWriteFromAt(&forged, 6, "forged", 0));
  EXPECT_EQ(1, codeAfter(0));
  EXPECT_EQ("WARNING: Manufactured file handle detected!\n"
            "WARNING: Manufactured file handle detected!\n"
            "WARNING: Manufactured file handle detected!\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, vlFileValid(&next));
  vlFileClose(&next);
  EXPECT_EQ("", contents(other));
  EXPECT_EQ("ok", contents(path));
}

TEST_F(FileBackEnd, StandardStreamsAgreeAcrossCallsAndStayOpenWhenClosed) {
  FileRecord first[3] = {}, second[3] = {};
  EXPECT_EQ(7, vlFileStdioHandlesInto(first));
  EXPECT_EQ(7, vlFileStdioHandlesInto(second));
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fileHandleOfDescriptor(i), first[i].fileHandle);
    EXPECT_EQ(i == 0 ? 0 : 1, first[i].writable);
    // How the test run was started decides whether a stream is a terminal, so the expected value
    // is asked for, not fixed.
    EXPECT_EQ(isatty(i) ? 1 : 0, first[i].isConsole);
    // Asking twice must not give a stream a new generation, since that would make the records of
    // the first call stale.
    EXPECT_EQ(0, memcmp(&first[i], &second[i], sizeof(FileRecord)));
    EXPECT_EQ(1, vlFileValid(&second[i]));
  }
  EXPECT_EQ(0, vlFileWriteFromAt(&first[2], 0, "", 0));
  EXPECT_EQ(0, codeAfter(0));
  // Closing a standard stream's record forgets it but keeps the process's
  // descriptor: an open afterwards cannot take its number.
  ASSERT_EQ(1, vlFileClose(&first[0]));
  EXPECT_NE(-1, fcntl(0, F_GETFD));
  testing::internal::CaptureStdout();
  // Both records stand for the same open, so closing one ends the other. Any output is captured
  // and dropped; only the answer counts.
  EXPECT_EQ(0, vlFileValid(&second[0]));
  testing::internal::GetCapturedStdout();
  FileRecord again[3] = {};
  vlFileStdioHandlesInto(again);
  EXPECT_EQ(1, vlFileValid(&again[0]));
}

TEST(OpenHandleTable, GrowsShrinksAndKeepsEveryRunReachable) {
  OpenHandleTable table{};
  // A zeroed table is a valid start. With capacity 0 there is no home slot to compute, so the
  // lookup must answer before it tries.
  EXPECT_EQ(0, handleTableHolds(&table, 7, 1));
  AddHandleToTable(&table, 0, 1);  // the null handle is never added
  EXPECT_EQ(0, table.count);
  // 5, 10, 15 share home slot 0 of the first capacity: one run of three.
  for (uint32_t h : {5u, 10u, 15u, 1u, 2u}) AddHandleToTable(&table, h, h + 100);
  EXPECT_EQ(5, table.capacity);
  // Five handles fill five slots exactly; the sixth makes the table grow.
  AddHandleToTable(&table, 3, 103);
  EXPECT_EQ(9, table.capacity);
  // With nine slots, 10 and 1 share home slot 1, and 2 and 3 have the next homes. Merely emptying
  // the slot of 10 could end the search for a handle placed after it.
  RemoveHandleFromTable(&table, 10);
  for (uint32_t h : {5u, 15u, 1u, 2u, 3u}) EXPECT_EQ(1, handleTableHolds(&table, h, h + 100)) << h;
  EXPECT_EQ(0, handleTableHolds(&table, 10, 110));
  EXPECT_EQ(0, handleTableHolds(&table, 5, 999));  // the handle alone is not enough
  AddHandleToTable(&table, 5, 200);                 // reopened: only the new generation holds
  EXPECT_EQ(0, handleTableHolds(&table, 5, 105));
  EXPECT_EQ(1, handleTableHolds(&table, 5, 200));
  RemoveHandleFromTable(&table, 999);  // absent: nothing changes
  EXPECT_EQ(6, table.count);
  for (uint32_t h : {1u, 2u, 3u}) RemoveHandleFromTable(&table, h);
  // Three are left, still more than a quarter of 9 (2.25), so the table keeps its size.
  EXPECT_EQ(9, table.capacity);
  RemoveHandleFromTable(&table, 15);  // count 2: less than a quarter of 9
  EXPECT_EQ(5, table.capacity);
  // Shrinking places the remaining handles anew, and each must keep its generation.
  EXPECT_EQ(1, handleTableHolds(&table, 5, 200));
  RemoveHandleFromTable(&table, 5);
  EXPECT_EQ(5, table.capacity);  // never below 5
  free(table.slots);
}

}  // namespace
