// FilePlugin's primitives on a test heap, bound through the module loader as
// the image binds them (SecurityPlugin's hooks by name): argument checks and
// their failure codes, the objects they answer, and the security hooks, also
// after SecurityPlugin is unloaded.
#include "plugins/FilePlugin/file_plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/modules/module_loader.h"
#include "plugins/SecurityPlugin/security_back_end.h"
#include "plugins/SecurityPlugin/security_plugin.h"
#include "tests/unit/file_test_support.h"
#include "tests/unit/primitive_test_heap.h"
#include "tests/unit/test_plugins.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

// Where the test heap enters its byte and word classes.
constexpr vlInt ByteArrayClassIndex = 54;
constexpr vlInt WordArrayClassIndex = 55;

// Points straight into the object, with no promise of a NUL after it, so a reader takes the length
// from numBytesOf or knows it beforehand.
const char* bodyOf(vlInt oop) { return reinterpret_cast<const char*>(static_cast<uvlIntptr_t>(firstIndexableField(oop))); }

// The access switches are globals that some tests turn off, so they are reset both before and
// after each test. Unloading both plug-ins at the end keeps one test's bound hooks from reaching
// the next.
struct FilePrimitives : testing::Test {
  PrimitiveHeap heap;
  ScratchDirectory scratch;
  vlInt receiver = 0;

  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    useFixturePlugins();
    // A zeroed record has session 0, so the run's own session must be another number for such a
    // record to be refused.
    if (globalSessionID == 0) globalSessionID = 0x5E55;
    allowFileAccess = 1;
    fileAccessSwitchedOff = 0;
    // The function found is not kept. The lookup is made for its effect of loading FilePlugin,
    // whose primitives the tests then call directly.
    ASSERT_NE(nullptr, ioLoadFunctionFrom("primitiveFileOpen", "FilePlugin"));
    ASSERT_NE(nullptr, findOrLoadModule("SecurityPlugin", 0));
    // The second argument is the untrusted user directory, which stays reachable once file access
    // is off. "outside" is not named here, so it does not.
    secSetDirectories(nullptr, (scratch / "inside").c_str(), (scratch / "resource").c_str());
    std::filesystem::create_directory(scratch / "inside");
    std::filesystem::create_directory(scratch / "outside");
    receiver = heap.newObject(ArrayClassIndex, ArrayFormat, 0, 0);
    primFailCode = 0;
  }
  void TearDown() override {
    allowFileAccess = 1;
    fileAccessSwitchedOff = 0;
    ioUnloadModule("FilePlugin");
    ioUnloadModule("SecurityPlugin");
  }
  vlInt bytes(const std::string& text) {
    return heap.newBytes(ByteStringClassIndex, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string textOf(vlInt oop) {
    return std::string(bodyOf(oop), static_cast<size_t>(numBytesOf(oop)));
  }
  // Opens the file; 0 when the primitive failed.
  vlInt open(const std::string& path, bool writable) {
    // A failure becomes 0 and its code is lost; a test that needs the code uses call instead.
    PrimitiveCall call = callPrimitiveFunction(primitiveFileOpen, {receiver, bytes(path), writable ? trueObj : falseObj});
    return call.code == 0 ? call.result : 0;
  }
  PrimitiveCall call(void (*primitive)(), const std::vector<vlInt>& arguments) {
    // The receiver goes first, below the arguments, as a primitive expects them on the stack.
    std::vector<vlInt> operands{receiver};
    operands.insert(operands.end(), arguments.begin(), arguments.end());
    return callPrimitiveFunction(primitive, operands);
  }
};

TEST_F(FilePrimitives, ReadAndWriteCheckTheirRangeAndAnswerWholeElements) {
  vlInt file = open(scratch / "data", true);
  ASSERT_NE(0, file);
  // To the image an open file is just a ByteArray with the record's 24 bytes inside it.
  EXPECT_EQ(24, numBytesOf(file));
  EXPECT_EQ(ByteArrayClassIndex, classIndexOf(file));
  vlInt text = bytes("seven!!");
  PrimitiveCall written = call(primitiveFileWrite, {file, text, integerObjectOf(1), integerObjectOf(7)});
  ASSERT_EQ(0, written.code);
  EXPECT_EQ("i:7", describeOop(written.result));
  ASSERT_EQ(0, call(primitiveFileSetPosition, {file, integerObjectOf(0)}).code);

  struct Case {
    std::string expected;
    vlInt array, start, count;
  };
  vlInt buffer = bytes("......");
  vlInt pointers = heap.newObject(ArrayClassIndex, ArrayFormat, 2, nilObj);
  // The buffer has six elements, so start + count - 1 may be at most 6: 1 + 7 - 1 and 7 + 1 - 1
  // are both 7 and fail, while 7 + 0 - 1 is 6 and passes. The whole-array row comes last and
  // expects the file's first six bytes, so no earlier row may have moved the position.
  const Case cases[] = {
      {"fail4", buffer, 1, 7},                              // one past the array
      {"fail4", buffer, 0, 1},                              // start index 0
      {"fail4", buffer, 7, 1},
      {"fail3", pointers, 1, 1},                            // not words or bytes
      {"fail3", buffer, -1, 1},                             // a negative index
      {"i:0", buffer, 7, 0},                                // nothing, just past the end
      {"i:6", buffer, 1, 6},                                // the whole array
  };
  for (const Case& c : cases) {
    PrimitiveCall read = call(primitiveFileRead, {file, c.array, integerObjectOf(c.start), integerObjectOf(c.count)});
    EXPECT_EQ(c.expected, outcomeOf(read)) << c.start << "+" << c.count;
    if (read.code != 0) {
      // A failed primitive must leave its operands in place, because the image's fallback code
      // runs with them.
      EXPECT_TRUE(read.stackIntact);
    }
  }
  EXPECT_EQ("seven!", textOf(buffer));
  // Sixteen bytes are too few for a record, so the argument must be refused before anything reads
  // it as one.
  vlInt shortRecord = bytes(std::string(16, '\0'));
  EXPECT_EQ("fail3", outcomeOf(call(primitiveFileRead, {shortRecord, buffer, integerObjectOf(1), integerObjectOf(1)})));

  // Seven bytes into 32-bit words: one whole element, all seven bytes stored.
  ASSERT_EQ(0, call(primitiveFileSetPosition, {file, integerObjectOf(0)}).code);
  vlInt words = heap.newObject(WordArrayClassIndex, FirstLongFormat, 2, 0);
  // Two words ask for 8 bytes and 7 arrive; 7 / 4 gives 1. The other three bytes are in the second
  // word although the answer does not count them.
  EXPECT_EQ("i:1", outcomeOf(call(primitiveFileRead, {file, words, integerObjectOf(1), integerObjectOf(2)})));
  EXPECT_EQ(0, memcmp(bodyOf(words), "seven!!", 7));
  ASSERT_EQ(0, call(primitiveFileClose, {file}).code);

  vlInt readOnly = open(scratch / "data", false);
  ASSERT_NE(0, readOnly);
  EXPECT_EQ("fail", outcomeOf(call(primitiveFileWrite, {readOnly, text, integerObjectOf(1), integerObjectOf(1)})));
  EXPECT_EQ("fail", outcomeOf(call(primitiveFileTruncate, {readOnly, integerObjectOf(0)})));
  // Still seven bytes: neither the refused write nor the refused truncate changed the file.
  EXPECT_EQ(7u, std::filesystem::file_size(scratch / "data"));
}

TEST_F(FilePrimitives, PositionsTakeSixtyFourBitsAndRefuseNegatives) {
  vlInt file = open(scratch / "far", true);
  ASSERT_NE(0, file);
  // The digits are hexadecimal: a 1 and ten zeros, so 2^40, stored in 8 bytes.
  vlInt twoToThe40 = heap.newLargeInteger(false, "10000000000", 8);
  EXPECT_EQ(0, call(primitiveFileSetPosition, {file, twoToThe40}).code);
  PrimitiveCall position = call(primitiveFileGetPosition, {file});
  ASSERT_EQ(0, position.code);
  // 2^40 needs 41 bits, hence six bytes, although the argument was given with eight.
  EXPECT_EQ("L6:+10000000000", describeOop(position.result));  // the fewest bytes
  // The last value is 2^64, a 1 and sixteen hexadecimal zeros. It needs a ninth byte and so does
  // not fit in 64 bits.
  for (vlInt bad : {integerObjectOf(-1), heap.newLargeInteger(true, "10000000000", 8), nilObj,
                    heap.newLargeInteger(false, "10000000000000000", 9)}) {
    PrimitiveCall refused = call(primitiveFileSetPosition, {file, bad});
    EXPECT_EQ(1, refused.code) << describeOop(bad);
    EXPECT_TRUE(refused.stackIntact);
  }
  // The move to 2^40 wrote nothing, so the file is still empty. The truncate that follows then
  // lengthens it from 0 to 3 bytes.
  EXPECT_EQ("i:0", outcomeOf(call(primitiveFileSize, {file})));
  EXPECT_EQ(0, call(primitiveFileTruncate, {file, integerObjectOf(3)}).code);
  EXPECT_EQ("i:3", outcomeOf(call(primitiveFileSize, {file})));
  EXPECT_EQ("true", outcomeOf(call(primitiveFileAtEnd, {file})));
  EXPECT_EQ(0, call(primitiveFileSync, {file}).code);
  EXPECT_EQ(0, call(primitiveFileClose, {file}).code);
  // The record object outlives the close, but it no longer names an open file.
  EXPECT_EQ("fail", outcomeOf(call(primitiveFileSize, {file})));
}

TEST_F(FilePrimitives, StandardStreamsAreThreeRecordsUnlessFileAccessIsOff) {
  PrimitiveCall streams = call(primitiveFileStdioHandles, {});
  ASSERT_EQ(0, streams.code);
  ASSERT_EQ(3, slotSizeOf(streams.result));
  for (vlInt i = 0; i < 3; i++) {
    vlInt record = fetchPointerofObject(i, streams.result);
    ASSERT_EQ(24, numBytesOf(record));
    EXPECT_EQ(1, vlFileValid(fileValueOf(record)));
  }
  vlInt out = fetchPointerofObject(2, streams.result);
  // Writing zero elements checks that the stream's record is accepted without adding to the test's
  // output.
  EXPECT_EQ("i:0", outcomeOf(call(primitiveFileWrite, {out, bytes("x"), integerObjectOf(1), integerObjectOf(0)})));
  call(primitiveDisableFileAccess, {});
  EXPECT_EQ(0, allowFileAccess);
  EXPECT_EQ("false", outcomeOf(call(primitiveHasFileAccess, {})));
  EXPECT_EQ("fail7", outcomeOf(call(primitiveFileStdioHandles, {})));
}

TEST_F(FilePrimitives, DirectoryEntriesAreSevenSlotArrays) {
  std::ofstream(scratch / "inside/entry.txt") << "12345";
  // Indexes start at 1. The single file comes first and index 2 finds nothing, so "." and ".." are
  // not listed.
  PrimitiveCall found = call(primitiveDirectoryLookup, {bytes(scratch / "inside"), integerObjectOf(1)});
  ASSERT_EQ(0, found.code);
  ASSERT_EQ(7, slotSizeOf(found.result));
  EXPECT_EQ("entry.txt", textOf(fetchPointerofObject(0, found.result)));
  EXPECT_EQ(ByteStringClassIndex, classIndexOf(fetchPointerofObject(0, found.result)));
  EXPECT_NE("i:0", describeOop(fetchPointerofObject(2, found.result)));
  EXPECT_EQ("false", describeOop(fetchPointerofObject(3, found.result)));
  // The size in bytes of "12345".
  EXPECT_EQ("i:5", describeOop(fetchPointerofObject(4, found.result)));
  EXPECT_EQ("i:0", describeOop(fetchPointerofObject(5, found.result)));
  EXPECT_EQ("false", describeOop(fetchPointerofObject(6, found.result)));
  // Past the last entry the answer is nil, which ends a listing, while a directory that cannot be
  // read is a failure. Code that walks a directory relies on the difference.
  EXPECT_EQ("nil", outcomeOf(call(primitiveDirectoryLookup, {bytes(scratch / "inside"), integerObjectOf(2)})));
  EXPECT_EQ("fail", outcomeOf(call(primitiveDirectoryLookup, {bytes(scratch / "missing"), integerObjectOf(1)})));
  EXPECT_EQ("fail", outcomeOf(call(primitiveDirectoryLookup, {bytes(scratch / "inside"), nilObj})));

  PrimitiveCall named = call(primitiveDirectoryEntry, {bytes(scratch / "inside"), bytes("entry.txt")});
  ASSERT_EQ(0, named.code);
  EXPECT_EQ("entry.txt", textOf(fetchPointerofObject(0, named.result)));
  EXPECT_EQ("nil", outcomeOf(call(primitiveDirectoryEntry, {bytes(scratch / "inside"), bytes("absent")})));
  EXPECT_EQ("fail", outcomeOf(call(primitiveDirectoryEntry, {bytes(scratch / "inside"), nilObj})));

  // 47 is the code of "/", answered as a character and not as a string.
  EXPECT_EQ("c:47", outcomeOf(call(primitiveDirectoryDelimitor, {})));
  EXPECT_EQ(0, call(primitiveDirectorySetMacTypeAndCreator, {bytes(scratch / "x"), bytes("TEXT"), bytes("ttxt")}).code);
  // "TXT" has three bytes; the type and the creator must have four each.
  EXPECT_EQ("fail", outcomeOf(call(primitiveDirectorySetMacTypeAndCreator, {bytes("x"), bytes("TXT"), bytes("ttxt")})));
  // Fails even though both buffers have the right length, while setting with arguments of the
  // right length succeeds.
  EXPECT_EQ("fail", outcomeOf(call(primitiveDirectoryGetMacTypeAndCreator, {bytes("x"), bytes("...."), bytes("....")})));
  EXPECT_EQ(1, setMacFileTypeAndCreator("image.image", "STim", "FAST"));

  EXPECT_EQ(0, call(primitiveDirectoryCreate, {bytes(scratch / "inside/made")}).code);
  // An existing directory makes the create fail, and likewise a missing one makes the second
  // delete fail.
  EXPECT_EQ("fail", outcomeOf(call(primitiveDirectoryCreate, {bytes(scratch / "inside/made")})));
  EXPECT_EQ(0, call(primitiveDirectoryDelete, {bytes(scratch / "inside/made")}).code);
  EXPECT_EQ("fail", outcomeOf(call(primitiveDirectoryDelete, {bytes(scratch / "inside/made")})));
}

TEST_F(FilePrimitives, WithFileAccessOffOnlyTheAllowedDirectoriesAreReached) {
  // These files are made through the standard library, which does not pass the plug-in's access
  // checks.
  std::ofstream(scratch / "outside/secret") << "s";
  std::ofstream(scratch / "inside/mine") << "m";
  call(primitiveDisableFileAccess, {});
  EXPECT_NE(0, open(scratch / "inside/new", true));
  EXPECT_EQ(0, open(scratch / "outside/secret", false));
  // A refused directory answers nil, just as an empty one would, so the image is not told that
  // access was denied.
  EXPECT_EQ("nil", outcomeOf(call(primitiveDirectoryLookup, {bytes(scratch / "outside"), integerObjectOf(1)})));
  // This path begins with the allowed directory but leads out of it, so comparing prefixes of the
  // raw text would let it through.
  EXPECT_EQ("nil", outcomeOf(call(primitiveDirectoryLookup, {bytes(scratch / "inside/../outside"), integerObjectOf(1)})));
  // Here the directory itself is allowed and the name climbs out, so the check has to cover the
  // two joined together.
  EXPECT_EQ("nil", outcomeOf(call(primitiveDirectoryEntry, {bytes(scratch / "inside"), bytes("../outside/secret")})));
  EXPECT_NE("nil", outcomeOf(call(primitiveDirectoryEntry, {bytes(scratch / "inside"), bytes("mine")})));
  // A rename out of the directory, or into it from outside, is refused at both ends.
  EXPECT_EQ("fail", outcomeOf(call(primitiveFileRename, {bytes(scratch / "inside/mine"), bytes(scratch / "outside/mine")})));
  EXPECT_EQ("fail", outcomeOf(call(primitiveFileRename, {bytes(scratch / "outside/secret"), bytes(scratch / "inside/s")})));
  EXPECT_TRUE(std::filesystem::exists(scratch / "outside/secret"));
  // With both ends inside, the same primitive succeeds, so the two failures above come from the
  // paths and not from a general ban on renaming.
  EXPECT_EQ(0, call(primitiveFileRename, {bytes(scratch / "inside/mine"), bytes(scratch / "inside/ours")}).code);
  EXPECT_EQ("fail", outcomeOf(call(primitiveFileDelete, {bytes(scratch / "outside/secret")})));
  EXPECT_EQ(0, call(primitiveFileDelete, {bytes(scratch / "inside/ours")}).code);
  EXPECT_EQ("fail", outcomeOf(call(primitiveDirectoryCreate, {bytes(scratch / "outside/d")})));
}

TEST_F(FilePrimitives, UnloadingSecurityKeepsDisabledFileAccessOff) {
  ASSERT_EQ(1, ioUnloadModule("SecurityPlugin"));  // while access is on: every operation allowed
  EXPECT_EQ("true", outcomeOf(call(primitiveHasFileAccess, {})));
  EXPECT_NE(0, open(scratch / "outside/any", true));

  // The first half ran FilePlugin without SecurityPlugin. Loading it afresh gives the second half
  // its hooks back, so that access can be switched off before SecurityPlugin goes.
  ioUnloadModule("FilePlugin");
  ASSERT_NE(nullptr, ioLoadFunctionFrom("primitiveFileOpen", "FilePlugin"));  // binds the hooks again
  secSetDirectories(nullptr, (scratch / "inside").c_str(), nullptr);
  call(primitiveDisableFileAccess, {});
  // Now the order is reversed: access is already off when the hooks disappear. A missing hook must
  // not be taken as permission, or unloading the plug-in would undo the switch.
  ASSERT_EQ(1, ioUnloadModule("SecurityPlugin"));
  EXPECT_EQ("false", outcomeOf(call(primitiveHasFileAccess, {})));
  EXPECT_EQ(0, open(scratch / "outside/other", true));
  // The failed open must not have created the file on its way to failing.
  EXPECT_FALSE(std::filesystem::exists(scratch / "outside/other"));
  EXPECT_EQ("fail7", outcomeOf(call(primitiveFileStdioHandles, {})));
  EXPECT_EQ("nil", outcomeOf(call(primitiveDirectoryLookup, {bytes(scratch / "outside"), integerObjectOf(1)})));
}

TEST_F(FilePrimitives, SecurityAnswersItsDirectoriesAndTheImageSwitch) {
  secSetDirectories("/secure/dir/", "/untrusted dir", nullptr);
  PrimitiveCall secure = call(primitiveGetSecureUserDirectory, {});
  ASSERT_EQ(0, secure.code);
  EXPECT_EQ(ByteStringClassIndex, classIndexOf(secure.result));
  // The directory comes back exactly as it was set: this one keeps its final slash, and the next
  // one gains none.
  EXPECT_EQ("/secure/dir/", textOf(secure.result));
  EXPECT_EQ("/untrusted dir", textOf(call(primitiveGetUntrustedUserDirectory, {}).result));
  allowImageWrite = 1;
  EXPECT_EQ("true", outcomeOf(call(primitiveCanWriteImage, {})));
  PrimitiveCall disabled = call(primitiveDisableImageWrite, {});
  // The primitive answers its receiver, so its effect shows only in the calls that follow.
  EXPECT_EQ(receiver, disabled.result);
  EXPECT_EQ("false", outcomeOf(call(primitiveCanWriteImage, {})));
  // The C function and the primitive must agree, since both report the same switch.
  EXPECT_EQ(0, secCanWriteImage());
  // TearDown does not reset this global, so the test turns image writing on again itself.
  allowImageWrite = 1;
}

}  // namespace
