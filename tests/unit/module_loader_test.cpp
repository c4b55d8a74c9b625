// Module loading: the export-table registry, the module protocol run against
// real fixture libraries and test-only internal tables, the library search,
// bounded names, unloading and listing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/modules/library_search.h"
#include "platform/modules/module_loader.h"
#include "platform/modules/plugin_registry.h"
#include "platform/startup/command_line.h"
#include "tests/unit/test_plugins.h"
#include "vm/exec/interpreter.h"
#include "vm/prims/primitives.h"
#include "vm/prims/vm_exports.h"

namespace {

// The counted-name functions take the address of a text as an integer, with its length passed
// separately. The text must stay alive for the call, and its terminating NUL is not part of the
// count.
vlInt word(const char* text) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(text)); }

// Internal tables the tests register: a module of the same name as the
// FixtureShadow library, one bindable only internally, one without
// setInterpreter, and two that log the unloads they are told of.
std::vector<std::pair<std::string, std::string>> unloadLog;

vlInt acceptInterpreter(void*) { return 1; }
// The FixtureShadow library answers 101 to the same question, so the number tells which of the two
// was bound.
vlInt internalIdentity() { return 202; }
void internalPrimitive() {}
// A moduleUnloaded function of a table is given just the name of the module that went away, so
// each listener needs its own function to record who was told.
void internalOneUnloaded(const char* name) { unloadLog.emplace_back("InternalOne", name); }
void internalTwoUnloaded(const char* name) { unloadLog.emplace_back("InternalTwo", name); }
// The fixture libraries pass their own name along, so one hook can serve several of them.
void libraryUnloaded(const char* self, const char* name) { unloadLog.emplace_back(self, name); }

template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

// After the NUL of each function name comes one more byte: 0x7F for an entry point, or the
// accessor depth of a primitive, as the 5 of primitiveInternal. A new row needs that byte as well,
// and the row of nulls must stay last because it ends the table.
ExportEntry testExports[] = {
    {"FixtureShadow", "setInterpreter\0\x7F", fn(acceptInterpreter)},
    {"FixtureShadow", "fixtureIdentity\0\x7F", fn(internalIdentity)},
    {"InternalOnly", "setInterpreter\0\x7F", fn(acceptInterpreter)},
    {"InternalOnly", "fixtureIdentity\0\x7F", fn(internalIdentity)},
    {"InternalOnly", "primitiveInternal\0\x05", fn(internalPrimitive)},
    {"NoProtocol", "fixtureIdentity\0\x7F", fn(internalIdentity)},
    {"InternalOne", "setInterpreter\0\x7F", fn(acceptInterpreter)},
    {"InternalOne", "moduleUnloaded\0\x7F", fn(internalOneUnloaded)},
    {"InternalTwo", "setInterpreter\0\x7F", fn(acceptInterpreter)},
    {"InternalTwo", "moduleUnloaded\0\x7F", fn(internalTwoUnloaded)},
    {nullptr, nullptr, nullptr},
};

// Bound modules, the table registry and the unload log are shared by the whole process. The
// fixture registers its tables once, and after each test it unloads what was bound, so a test
// starts with an empty module list whatever ran before it.
class ModuleLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    useFixturePlugins();
    static bool registered = false;
    // Registering appends to the registry, so doing it for each test would add the same table
    // again and again.
    if (!registered) ioAddInternalPluginPrimitives(testExports);
    registered = true;
    unloadLog.clear();
  }
  // Every test unbinds what it bound, so tests may share a process.
  void TearDown() override {
    // Unloading takes the head of the list off, so the loop advances by reading firstModule anew.
    // If an unload is refused, the ASSERT leaves the function, where an EXPECT would loop forever.
    while (firstModule != nullptr) {
      // A module from an internal table has a null handle and no variables to look up. For a
      // library, the shutdown answer is set back to 1, since a test that ended early may have left
      // it refusing to unload.
      if (void* h = firstModule->handle)
        if (auto answer = static_cast<int*>(dlsym(h, "fixtureShutdownAnswer"))) *answer = 1;
      ASSERT_EQ(1, ioUnloadModule(firstModule->name));
    }
  }
  template <typename T>
  static T* libraryVariable(const char* module, const char* name) {
    // This binds the module if it is not bound yet. It is meant for modules that come from
    // libraries, and the pointer it returns is good until that library is unloaded.
    ModuleEntry* entry = findOrLoadModule(module, 0);
    return entry == nullptr ? nullptr : static_cast<T*>(dlsym(entry->handle, name));
  }
  static vlInt identityOf(const char* module) {
    auto identity = reinterpret_cast<vlInt (*)()>(ioLoadFunctionFrom("fixtureIdentity", module));
    // -1 stands for "no such function"; the fixtures answer 101 or 202, so it cannot be mistaken
    // for one of them.
    return identity == nullptr ? -1 : identity();
  }
};

// The three modules that bind cover three file name patterns: "lib" before and ".so" after the
// name, the bare name, and ".so" alone. The refused ones fail at different steps of the protocol,
// and the last has no library at all.
TEST_F(ModuleLoader, TheProtocolDecidesWhetherALibraryBinds) {
  struct Case {
    bool binds;
    const char* module;
    const char* file;  // the library the search finds
  } cases[] = {
      {true, "FixtureGood", "libFixtureGood.so"},
      {true, "FixtureBare", "FixtureBare"},
      {true, "FixtureDotSo", "FixtureDotSo.so"},
      {false, "FixtureWrongName", "libFixtureWrongName.so"},
      {false, "FixtureNullName", "libFixtureNullName.so"},
      {false, "FixtureRefuseInterpreter", "libFixtureRefuseInterpreter.so"},
      {false, "FixtureRefuseInitialise", "libFixtureRefuseInitialise.so"},
      {false, "FixtureNoSetInterpreter", "libFixtureNoSetInterpreter.so"},
      {false, "FixtureNoSuchModule", "libFixtureNoSuchModule.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ModuleEntry* entry = findOrLoadModule(c.module, 0);
    EXPECT_EQ(c.binds, entry != nullptr);
    // A refused binding leaves no entry and no library behind.
    EXPECT_EQ(c.binds, fixtureLibraryResident(c.file));
    // A new binding goes to the head of the list. The rows that bind come first and stay bound, so
    // during the refused rows the head is still FixtureDotSo.
    EXPECT_EQ(c.binds, firstModule != nullptr && strcmp(firstModule->name, c.module) == 0);
    if (entry == nullptr) continue;
    EXPECT_EQ(0, entry->ffiLoaded);
    EXPECT_EQ(entry, findOrLoadModule(c.module, 0)) << "a module is bound once";
    // The counters are read after the second lookup, so a 1 also shows that finding a bound module
    // does not run the protocol again.
    EXPECT_EQ(1, *static_cast<int*>(dlsym(entry->handle, "fixtureSetInterpreterCalls")));
    EXPECT_EQ(1, *static_cast<int*>(dlsym(entry->handle, "fixtureInitialiseCalls")));
  }
}

TEST_F(ModuleLoader, ALibraryBeatsAnInternalTableAndOnlySetInterpreterMakesATableBindable) {
  // FixtureShadow exists both as a library and as a table; 101 is the library's answer, 202 would
  // be the table's.
  EXPECT_EQ(101, identityOf("FixtureShadow"));
  EXPECT_NE(nullptr, findOrLoadModule("FixtureShadow", 0)->handle);
  EXPECT_EQ(202, identityOf("InternalOnly"));
  // A null handle is what marks a module bound from an internal table.
  EXPECT_EQ(nullptr, findOrLoadModule("InternalOnly", 0)->handle);
  // A table without setInterpreter is not a plug-in, and no library of its
  // name exists for a foreign-call binding either.
  EXPECT_EQ(nullptr, findOrLoadModule("NoProtocol", 0));
  // The second argument asks for a foreign-call binding, which does without setInterpreter but
  // does need a library.
  EXPECT_EQ(nullptr, findOrLoadModule("NoProtocol", 1));
  EXPECT_EQ(nullptr, ioLoadFunctionFrom("fixtureIdentity", "NoProtocol"));
  // InternalTwo itself binds, yet it has no fixtureIdentity row; the rows of that name under other
  // modules must not be used in its place.
  EXPECT_EQ(nullptr, ioLoadFunctionFrom("fixtureIdentity", "InternalTwo")) << "found only in its own module's rows";
}

TEST_F(ModuleLoader, ForeignCallBindingsSkipTheProtocol) {
  const char name[] = "FixtureRefuseInterpreter";
  // The protocol refuses this library in the table test above. It binds here because its
  // setInterpreter is not called, as the zero counter below confirms.
  void* handle = ioLoadModuleOfLength(word(name), static_cast<vlInt>(strlen(name)));
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(1, firstModule->ffiLoaded);
  EXPECT_EQ(0, *static_cast<int*>(dlsym(handle, "fixtureSetInterpreterCalls")));
  const char symbol[] = "fixtureIdentity";
  EXPECT_EQ(dlsym(handle, symbol), ioLoadSymbolOfLengthFromModule(word(symbol), 15, static_cast<vlInt>(
                                                                     reinterpret_cast<uvlIntptr_t>(handle))));
  // A handle that is not a bound library finds nothing; a null one the VM's rows.
  EXPECT_EQ(nullptr, ioLoadSymbolOfLengthFromModule(word(symbol), 15, word(name)));
  const char vmRow[] = "primitiveAddLargeIntegers";
  // 25 is the length of the name without its NUL, and the 0 is the null handle.
  EXPECT_EQ(fn(primitiveAddLargeIntegers), ioLoadSymbolOfLengthFromModule(word(vmRow), 25, 0));
}

// Each row is looked up twice, with and without asking for the depth, and both must give the same
// address. A function found without a known depth reports -1, which differs from a failed lookup:
// that returns null and leaves the 77 untouched.
TEST_F(ModuleLoader, AccessorDepthsComeFromTheDepthExportOrTheByteAfterTheName) {
  struct Case {
    vlInt depth;  // 77: the lookup fails and leaves the depth alone
    const char* module;
    const char* function;
  } cases[] = {
      {3, "FixtureGood", "primitiveWithDepth"},
      {-1, "FixtureGood", "primitiveWithoutDepth"},
      {77, "FixtureGood", "primitiveNotThere"},
      {5, "InternalOnly", "primitiveInternal"},
      {-1, "", "primitiveAddLargeIntegers"},
      {77, "", "primitiveNotThere"},
      {77, "FixtureNoSuchModule", "primitiveWithDepth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + ">>" + c.function);
    vlInt depth = 77;
    void* found = ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(
        word(c.function), static_cast<vlInt>(strlen(c.function)), word(c.module), static_cast<vlInt>(strlen(c.module)),
        &depth);
    EXPECT_EQ(c.depth != 77, found != nullptr);
    EXPECT_EQ(c.depth, depth);
    EXPECT_EQ(found, ioLoadExternalFunctionOfLengthFromModuleOfLength(
                         word(c.function), static_cast<vlInt>(strlen(c.function)), word(c.module),
                         static_cast<vlInt>(strlen(c.module))));
  }
  // A null module name means the same as an empty one: the VM's own rows are searched.
  EXPECT_EQ(fn(primitiveAddLargeIntegers), ioLoadFunctionFrom("primitiveAddLargeIntegers", nullptr));
}

TEST_F(ModuleLoader, ANullFunctionNameAsksOnlyWhetherTheModuleBinds) {
  // The 1 is a plain yes and not an address, so a caller that passes a null function name must not
  // call the result.
  EXPECT_EQ(reinterpret_cast<void*>(1), ioLoadFunctionFrom(nullptr, "FixtureGood"));
  EXPECT_EQ(reinterpret_cast<void*>(1), ioLoadFunctionFrom(nullptr, "InternalOnly"));
  EXPECT_EQ(nullptr, ioLoadFunctionFrom(nullptr, "FixtureRefuseInitialise"));
  EXPECT_EQ(nullptr, ioLoadFunctionFrom(nullptr, "FixtureNoSuchModule"));
}

// Modules are bound in the order Good, InternalOnly, Bare and listed in reverse, counting from 1.
// FixtureGood is listed with the version it reports about itself, though it was bound by its plain
// name; an index outside the list gives null.
TEST_F(ModuleLoader, ListsNewestFirstByTheNameModulesGiveThemselves) {
  ASSERT_NE(nullptr, findOrLoadModule("FixtureGood", 0));
  ASSERT_NE(nullptr, findOrLoadModule("InternalOnly", 0));
  ASSERT_NE(nullptr, findOrLoadModule("FixtureBare", 0));
  EXPECT_STREQ("FixtureBare", ioListLoadedModule(1));
  EXPECT_STREQ("InternalOnly", ioListLoadedModule(2));
  EXPECT_STREQ("FixtureGood 1.0", ioListLoadedModule(3));
  EXPECT_EQ(nullptr, ioListLoadedModule(4));
  EXPECT_EQ(nullptr, ioListLoadedModule(0));
  EXPECT_EQ(nullptr, ioListLoadedModule(-1));
  // Internal plug-ins are those with a setInterpreter row, in table order.
  std::vector<std::string> builtin;
  for (vlInt n = 1; const char* name = ioListBuiltinModule(n); n++) builtin.push_back(name);
  // The program's own plug-ins come first; the test tables were added after them.
  std::vector<std::string> fixtures{"FixtureShadow", "InternalOnly", "InternalOne", "InternalTwo"};
  // Checked first with an ASSERT, because the subtraction below would otherwise step back past the
  // beginning of the vector.
  ASSERT_GE(builtin.size(), fixtures.size());
  // NoProtocol is absent because it has no setInterpreter row. The same holds for the tables the
  // registry test adds, so they do not disturb this ending, whichever test runs first.
  EXPECT_EQ(fixtures, std::vector<std::string>(builtin.end() - static_cast<long>(fixtures.size()), builtin.end()));
  EXPECT_EQ(nullptr, ioListBuiltinModule(0));
}

TEST_F(ModuleLoader, OnlyBareModuleNamesAreSearchedFor) {
  // The directory is joined without a separator, so it has to end in a slash. This path names a
  // library that exists, which means a refusal comes from the form of the name and not from a
  // missing file.
  std::string absolute = std::string(fixturePluginDirectory()) + "libFixtureGood.so";
  std::string relative = std::string(fixturePluginDirectory()) + "../test_plugins/FixtureGood";
  for (const std::string& name : {absolute, relative, std::string("..FixtureGood"), std::string("Fixture/Good")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nullptr, findOrLoadModule(name.c_str(), 0));
    EXPECT_EQ(nullptr, ioLoadModuleOfLength(word(name.c_str()), static_cast<vlInt>(name.size())));
  }
  EXPECT_FALSE(fixtureLibraryResident("libFixtureGood.so"));
  // The trace flag is global, so it is cleared again at the end. The EXPECT in between does not
  // leave the test when it fails, so the reset is still reached.
  vlVMOptionTraceModuleLoading = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, ioLoadModule("../FixtureGood"));
  EXPECT_EQ("Failed to load module: ../FixtureGood\n", testing::internal::GetCapturedStderr());
  vlVMOptionTraceModuleLoading = 0;
}

TEST_F(ModuleLoader, OverLongAndCutNamesFailToBind) {
  // 255 bytes is the longest counted name accepted and 256 the first one refused; the two strings
  // sit on either side of that limit.
  std::string longName(255, 'F');
  std::string tooLong(256, 'F');
  const char good[] = "FixtureGood";
  const char depthPrimitive[] = "primitiveWithDepth";
  vlInt depth = 77;
  // Counted names past 255 bytes are refused before anything is copied.
  EXPECT_EQ(nullptr, ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(
                         word(tooLong.c_str()), 256, word(good), 11, &depth));
  EXPECT_EQ(nullptr, ioLoadExternalFunctionOfLengthFromModuleOfLength(word(depthPrimitive), 18, word(tooLong.c_str()), 256));
  EXPECT_EQ(nullptr, ioLoadModuleOfLength(word(tooLong.c_str()), 256));
  EXPECT_EQ(nullptr, ioLoadSymbolOfLengthFromModule(word(tooLong.c_str()), 256, 0));
  EXPECT_EQ(0, ioUnloadModuleOfLength(word(tooLong.c_str()), 256));
  // A 255-byte module name makes file names longer than the buffer: not tried.
  EXPECT_EQ(nullptr, ioLoadExternalFunctionOfLengthFromModuleOfLength(word(depthPrimitive), 18, word(longName.c_str()), 255));
  // The "AccessorDepth" suffix does not fit after a 250-byte function name.
  std::string longFunction(250, 'p');
  // "AccessorDepth" has 13 letters, so the name of the depth export would need 263 bytes.
  EXPECT_EQ(nullptr, ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(
                         word(longFunction.c_str()), 250, word(good), 11, &depth));
  EXPECT_EQ(77, depth);
  // A NUL inside a counted name must not bind what its prefix names.
  const char cutModule[] = "FixtureGood\0Other";
  const char cutFunction[] = "primitiveWithDepth\0Other";
  // The count of 17 is 11 for "FixtureGood", 1 for the NUL and 5 for "Other". Read as a C string
  // it would stop after the first 11 and bind the real module.
  EXPECT_EQ(nullptr, ioLoadExternalFunctionOfLengthFromModuleOfLength(word(depthPrimitive), 18, word(cutModule), 17));
  EXPECT_EQ(nullptr, ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(word(cutFunction), 24,
                                                                                       word(good), 11, &depth));
  EXPECT_EQ(77, depth);
  // The module is bound on purpose, so that an unload which stopped at the NUL would have
  // something to take away.
  ASSERT_NE(nullptr, findOrLoadModule(good, 0));
  // The answer is 1 because a name that is not bound counts as already unloaded. The answer alone
  // therefore proves nothing, and the check of firstModule below is the one that matters.
  EXPECT_EQ(1, ioUnloadModuleOfLength(word(cutModule), 17));
  EXPECT_STREQ(good, firstModule->name) << "the cut name unloaded nothing";
}

// FixtureBare is there as the listener and FixtureGood as the module to unload. The first attempt
// must leave the library, the order of the list and the log as they were; the second goes through
// and is reported once.
TEST_F(ModuleLoader, ARefusedUnloadChangesNothingAndTellsNobody) {
  ASSERT_NE(nullptr, findOrLoadModule("FixtureGood", 0));
  ASSERT_NE(nullptr, findOrLoadModule("FixtureBare", 0));
  *libraryVariable<decltype(&libraryUnloaded)>("FixtureBare", "fixtureUnloadedHook") = libraryUnloaded;
  int* answer = libraryVariable<int>("FixtureGood", "fixtureShutdownAnswer");
  *answer = 0;
  EXPECT_EQ(0, ioUnloadModule("FixtureGood"));
  EXPECT_TRUE(fixtureLibraryResident("libFixtureGood.so"));
  EXPECT_STREQ("FixtureBare", ioListLoadedModule(1));
  EXPECT_STREQ("FixtureGood 1.0", ioListLoadedModule(2));
  EXPECT_TRUE(unloadLog.empty());
  *answer = 1;
  // Once this succeeds the library is gone from memory, and answer must not be used any more.
  EXPECT_EQ(1, ioUnloadModule("FixtureGood"));
  EXPECT_FALSE(fixtureLibraryResident("libFixtureGood.so"));
  EXPECT_EQ(nullptr, ioListLoadedModule(2));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"FixtureBare", "FixtureGood"}}), unloadLog);
  EXPECT_EQ(1, ioUnloadModule("FixtureNeverBound"));
  // An empty name is refused with 0, unlike an unknown name, which answers 1.
  EXPECT_EQ(0, ioUnloadModule(""));
  EXPECT_EQ(0, ioUnloadModuleOfLength(word(""), 0));
}

TEST_F(ModuleLoader, EveryOtherModuleHearsOfAnUnloadNewestFirst) {
  ASSERT_NE(nullptr, findOrLoadModule("FixtureGood", 0));
  ASSERT_NE(nullptr, findOrLoadModule("InternalOne", 0));
  ASSERT_NE(nullptr, findOrLoadModule("FixtureBare", 0));
  ASSERT_NE(nullptr, findOrLoadModule("InternalTwo", 0));
  *libraryVariable<decltype(&libraryUnloaded)>("FixtureBare", "fixtureUnloadedHook") = libraryUnloaded;
  *libraryVariable<decltype(&libraryUnloaded)>("FixtureGood", "fixtureUnloadedHook") = libraryUnloaded;
  // Newest first, the list is InternalTwo, FixtureBare, InternalOne, FixtureGood. The other three
  // are told in that order, and InternalOne's own hook is not called for its own unload.
  EXPECT_EQ(1, ioUnloadModule("InternalOne"));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"InternalTwo", "InternalOne"}, {"FixtureBare", "InternalOne"}, {"FixtureGood", "InternalOne"}}),
            unloadLog);
  // Unbound again, it binds afresh on the next lookup.
  EXPECT_NE(nullptr, findOrLoadModule("InternalOne", 0));
  // Bound again, the module goes to the head of the list and does not return to its old place.
  EXPECT_STREQ("InternalOne", ioListLoadedModule(1));
}

TEST_F(ModuleLoader, TheRetryFixtureFailsForLackOfMemoryAndCountsItsCalls) {
  const char module[] = "FixtureRetry", function[] = "primitiveFailNoMemory";
  vlInt depth = 77;
  auto primitive = reinterpret_cast<void (*)()>(ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(
      word(function), 21, word(module), 12, &depth));
  ASSERT_NE(nullptr, primitive);
  EXPECT_EQ(-1, depth);
  int* calls = libraryVariable<int>(module, "fixtureRetryCallCount");
  // The failure code is interpreter state shared with other tests, so it is zeroed before the
  // calls and again at the end.
  primFailCode = 0;
  // Calling the function directly bypasses the interpreter, so nothing retries it: two calls must
  // count as exactly 2.
  primitive();
  primitive();
  EXPECT_EQ(9, primFailCode);
  EXPECT_EQ(2, *calls);
  primFailCode = 0;
}

// Primitives bind as named primitives with depth -1; entry points, which take
// arguments of their own, bind only by plain name (a plug-in or a debugger
// asking), never as a primitive an image method could call.
TEST_F(ModuleLoader, TheVMsOwnRowsBindByNameWithTheirDepths) {
  std::string previous;
  for (const ExportEntry* row = vm_exports; row->primitiveName != nullptr; row++) {
    std::string name = row->primitiveName;
    SCOPED_TRACE(name);
    EXPECT_STREQ("", row->pluginName);
    // The comparison ignores case and is strict, so two names that differ in case alone would fail
    // too. The first row is compared with the empty string, which sorts before it.
    EXPECT_LT(strcasecmp(previous.c_str(), name.c_str()), 0) << "rows ascend by name";
    previous = name;
    const bool primitive = name.rfind("primitive", 0) == 0;
    vlInt depth = 77;
    // For an entry point the lookup answers null and the depth stays 77, although the row exists;
    // the plain lookup below finds rows of both kinds.
    EXPECT_EQ(primitive ? row->address : nullptr,
              ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(
                  word(name.c_str()), static_cast<vlInt>(name.size()), word(""), 0, &depth));
    EXPECT_EQ(primitive ? -1 : 77, depth);
    EXPECT_EQ(row->address, ioLoadFunctionFrom(name.c_str(), ""));
  }
}

// Every row of every registered table carries the byte after its name (under
// the sanitizers a missing one is a read past the string).
TEST_F(ModuleLoader, EveryRegisteredRowCarriesItsDepthOrEntryPointByte) {
  for (vlInt t = 0; pluginExports[t] != nullptr; t++)
    for (const ExportEntry* row = pluginExports[t]; row->pluginName != nullptr || row->primitiveName != nullptr;
         row++) {
      // A row without a function name has no byte to check. It does not end the table, since the
      // loop stops where both names are null.
      if (row->primitiveName == nullptr || row->primitiveName[0] == '\0') continue;
      SCOPED_TRACE(row->primitiveName);
      // Read as a signed char, so that a byte of 0xFF counts as -1.
      signed char byte = row->primitiveName[strlen(row->primitiveName) + 1];
      EXPECT_TRUE(byte == EntryPointMarker || (byte >= -1 && byte <= 16)) << static_cast<int>(byte);
    }
}

TEST(PluginRegistry, GrowsBy8_16_32AndKeepsRegistrationOrder) {
  // The tables are static because a registration is not undone, and the rows have to outlive this
  // test.
  static ExportEntry first[] = {{"RegistryOrder", "answer\0\x7F", fn(internalIdentity)}, {nullptr, nullptr, nullptr}};
  static ExportEntry later[] = {{"RegistryOrder", "answer\0\x7F", fn(acceptInterpreter)},
                                {"RegistryLate", "answer\0\x7F", fn(internalPrimitive)},
                                {nullptr, nullptr, nullptr}};
  ioAddInternalPluginPrimitives(first);
  // The fixture's table may or may not be registered already, so the loop works from the current
  // size instead of assuming an empty registry. Reaching 40 tables passes the limits of 8, 16 and
  // 32.
  while (pluginExportsSize < 40) {
    vlInt size = pluginExportsSize, capacity = pluginExportsCapacity;
    ioAddInternalPluginPrimitives(later);
    // With room left the capacity stays; an empty registry gets 8, and a full one doubles, so 8
    // tables in 8 places become 9 in 16.
    vlInt expected = size < capacity ? capacity : capacity == 0 ? 8 : 2 * capacity;
    EXPECT_EQ(expected, pluginExportsCapacity) << "after " << size << " tables";
    // With 8 tables and a capacity of 8 the closing null is at index 8, so the array holds one
    // place more than its capacity.
    EXPECT_EQ(nullptr, pluginExports[pluginExportsSize]);
  }
  EXPECT_EQ(64, pluginExportsCapacity);
  // Many later tables repeat this module and function name with another address; the row
  // registered first has to win.
  EXPECT_EQ(fn(internalIdentity), findInternalFunctionIn("answer", "RegistryOrder", 6, nullptr));
  EXPECT_EQ(fn(internalPrimitive), findInternalFunctionIn("answer", "RegistryLate", 6, nullptr));
  EXPECT_EQ(nullptr, findInternalFunctionIn("answer", nullptr, 6, nullptr));
}

}  // namespace
