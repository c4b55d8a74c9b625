// SecurityPlugin's rules on a real directory tree: which paths lie in the
// untrusted and resource directories (inside, outside, ".." segments, sibling
// prefixes, links out, paths not yet created), with file access on and off;
// and the directories read from the user's settings file.
#include "plugins/SecurityPlugin/security_back_end.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "plugins/SecurityPlugin/security_plugin.h"
#include "tests/unit/file_test_support.h"

namespace {

namespace fs = std::filesystem;

// The tree is built afresh for each test, but the plugin's directories and switches live outside
// the fixture, so SetUp points them at the new tree and TearDown turns file access back on.
struct Security : testing::Test {
  ScratchDirectory scratch;
  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    // create_directory makes one level at a time, so "user" has to come before "user/sub".
    for (const char* dir : {"user", "user/sub", "userbc", "res", "outside"}) fs::create_directory(scratch / dir);
    std::ofstream(scratch / "res/data") << "r";
    std::ofstream(scratch / "user/file") << "u";
    fs::create_directory_symlink(scratch / "outside", scratch / "user/escape");
    // The link's target is absent while its parent exists, so a write through the link would
    // create a file in "outside".
    fs::create_symlink(scratch / "outside/nothing-yet", scratch / "user/dangling");
    fs::create_directory_symlink(scratch / "user", scratch / "alias");
    secSetDirectories(nullptr, (scratch / "user").c_str(), (scratch / "res").c_str());
    allowFileAccess = 1;
  }
  void TearDown() override { allowFileAccess = 1; }
};

enum class Hook { Create, Delete, Rename, List, OpenRead, OpenWrite };

// Puts one question to the plugin, passing the path as pointer and length so that bytes after a
// NUL still count.
vlInt ask(Hook hook, const std::string& path) {
  const char* p = path.data();
  vlInt n = static_cast<vlInt>(path.size());
  switch (hook) {
    case Hook::Create: return secCanCreatePathOfSize(p, n);
    // Where a hook covers two functions, & calls both and gives 1 only if both answer 1; a 1 and a
    // 0 give 0.
    case Hook::Delete: return secCanDeleteFileOfSize(p, n) & secCanDeletePathOfSize(p, n);
    case Hook::Rename: return secCanRenameFileOfSize(p, n);
    case Hook::List: return secCanListPathOfSize(p, n);
    case Hook::OpenRead: return secCanOpenFileOfSizeWritable(p, n, 0) & secCanOpenAsyncFileOfSizeWritable(p, n, 0);
    case Hook::OpenWrite: return secCanOpenFileOfSizeWritable(p, n, 1) & secCanOpenAsyncFileOfSizeWritable(p, n, 1);
  }
  // Reached only by a value outside the enumerators; -1 equals neither expected answer, so the
  // comparison fails.
  return -1;
}

TEST_F(Security, PathsLieInADirectoryOnlyByWholeNormalisedSegments) {
  struct Case {
    // The answer once file access is off. While it is on every row expects 1, even those outside
    // both directories.
    vlInt whenDisabled;
    Hook hook;
    std::string path;  // below the scratch directory
  };
  const Case cases[] = {
      {1, Hook::Create, "/user/new"},
      {1, Hook::Create, "/user"},                // the directory itself
      {1, Hook::Create, "/user/"},
      {1, Hook::Create, "//user/./sub//deeper"}, // not yet created, spelled loosely
      {1, Hook::OpenWrite, "/alias/file"},       // a link into the directory
      {1, Hook::Rename, "/user/file"},
      {1, Hook::Delete, "/user/sub"},
      {0, Hook::Create, "/userbc/new"},          // a sibling with the same prefix
      {0, Hook::Create, "/User/new"},            // case matters
      {0, Hook::Create, "/outside/new"},
      {0, Hook::Create, "/user/../outside/new"},
      {0, Hook::Create, "/user/sub/../new"},     // any ".." is refused
      {0, Hook::Create, "/user/.."},
      {0, Hook::OpenWrite, "/user/escape/new"},  // a link out of the directory
      {0, Hook::List, "/user/escape"},
      {0, Hook::OpenWrite, "/user/dangling"},    // a link to a place not yet made
      {0, Hook::Create, "/user/file/under-a-file"},
      {1, Hook::List, "/res"},
      {1, Hook::OpenRead, "/res/data"},
      {0, Hook::OpenWrite, "/res/data"},         // resources are read-only
      {0, Hook::Create, "/res/new"},
      {0, Hook::List, "/outside"},
      {0, Hook::OpenRead, "/outside/anything"},
  };
  // The pass with access on must come first, because the second pass turns the switch off and
  // nothing in the loop turns it on again. For "/res/new" the expected answers are 1, then 0.
  for (vlInt disabled : {0, 1}) {
    if (disabled) {
      EXPECT_EQ(0, secDisableFileAccess());
    }
    EXPECT_EQ(disabled ? 0 : 1, secHasFileAccess());
    for (const Case& c : cases) {
      vlInt expected = disabled ? c.whenDisabled : 1;
      EXPECT_EQ(expected, ask(c.hook, scratch.path + c.path)) << c.path << (disabled ? " (access off)" : "");
    }
  }
  // Access is still off from the second pass, so the checks from here on run under the restricted
  // rules.
  EXPECT_EQ(0, secCanCreatePathOfSize("", 0));
  std::string withNul = scratch / "user/x";
  // The length of 2 is needed: built from the bare literal, the string would end at the NUL and
  // nothing would be appended.
  withNul += std::string("\0y", 2);  // would be cut to another name
  EXPECT_EQ(0, secCanCreatePathOfSize(withNul.data(), static_cast<vlInt>(withNul.size())));
  // File type questions are answered 1 even with access off and a path in neither directory.
  EXPECT_EQ(1, secCanGetFileTypeOfSize("/anywhere", 9));
  EXPECT_EQ(1, secCanSetFileTypeOfSize("/anywhere", 9));
}

TEST_F(Security, RelativePathsAreTakenFromTheCurrentDirectory) {
  secDisableFileAccess();
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end; the checks between use EXPECT so that a failure still reaches the restore.
  std::string before = fs::current_path();
  ASSERT_EQ(0, chdir((scratch / "user").c_str()));
  EXPECT_EQ(1, ask(Hook::Create, "sub/new"));
  EXPECT_EQ(1, ask(Hook::Create, "./new"));
  EXPECT_EQ(0, ask(Hook::Create, "../outside/new"));
  // No ".." appears here; the refusal depends on following the link to "outside".
  EXPECT_EQ(0, ask(Hook::Create, "escape/new"));
  ASSERT_EQ(0, chdir(before.c_str()));
}

TEST_F(Security, AnEmptyDirectoryHoldsNothing) {
  secDisableFileAccess();
  // Replaces the directories from SetUp. An empty name must act neither as a prefix of every path
  // nor as the current directory, which "relative" would reveal.
  secSetDirectories(nullptr, "", "");
  for (Hook hook : {Hook::Create, Hook::List, Hook::OpenRead})
    for (const char* path : {"/", "/tmp", "relative"}) EXPECT_EQ(0, ask(hook, path)) << path;
}

TEST_F(Security, SwitchesOnlyEverTurnOff) {
  // Set by hand so that the later zeros can come only from the disabling calls, whatever the
  // switches held before.
  allowImageWrite = 1;
  allowSocketAccess = 1;
  EXPECT_EQ(1, secCanWriteImage());
  EXPECT_EQ(1, secCanRenameImage());
  EXPECT_EQ(1, secCanConnectToPort(0, 80));
  ioDisableImageWrite();
  EXPECT_EQ(0, secDisableSocketAccess());
  ioInitSecurity();  // a new start of the module leaves them off
  EXPECT_EQ(0, secCanWriteImage());
  EXPECT_EQ(0, secCanRenameImage());
  EXPECT_EQ(0, secHasSocketAccess());
  EXPECT_EQ(0, secCanCreateSocketOfType(0, 0));
  EXPECT_EQ(0, secCanListenOnPort(0, 80));
  // TearDown restores file access only, so these two are put back here for later tests.
  allowImageWrite = 1;
  allowSocketAccess = 1;
}

// The settings file and the documents folder, under a home of our own.
struct SecuritySettings : testing::Test {
  ScratchDirectory home;
  std::string savedHome;
  // Tells a HOME that was unset from one that was empty, so TearDown can restore either.
  bool hadHome = false;
  void SetUp() override {
    ASSERT_FALSE(home.path.empty());
    if (const char* h = getenv("HOME")) {
      hadHome = true;
      // Copied into a string, since the pointer from getenv may not survive the setenv below.
      savedHome = h;
    }
    setenv("HOME", home.path.c_str(), 1);
    fs::create_directories(home / ".config/Vorlane");
  }
  void TearDown() override {
    if (hadHome) setenv("HOME", savedHome.c_str(), 1);
    else unsetenv("HOME");
    unsetenv("ZERVAW_SETTINGS_TEST");
    // Runs after HOME is restored, so the directories read from the scratch home do not remain in
    // the plugin.
    ioInitSecurity();
  }
};

TEST_F(SecuritySettings, TheUntrustedDirectoryDefaultsToTheDocumentsFolder) {
  ioInitSecurity();
  EXPECT_EQ(home / "Documents/My Vorlane", std::string(untrustedUserDirectoryUTF8));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next ioInitSecurity reads it. $HOME is written literally and left for the plugin to expand.
  std::ofstream(home / ".config/user-dirs.dirs") << "# made by the test\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  ioInitSecurity();
  EXPECT_EQ(home / "Papers/My Vorlane", std::string(untrustedUserDirectoryUTF8));
}

TEST_F(SecuritySettings, TheSettingsFileNamesTheDirectoriesWithReferencesExpanded) {
  // Must be set before ioInitSecurity, which expands the reference while reading the settings.
  setenv("ZERVAW_SETTINGS_TEST", "expanded", 1);
  std::ofstream(home / ".config/Vorlane/registry.conf")
      << "UserDirectory=" << home.path << "/%ZERVAW_SETTINGS_TEST%/./u\n"
      << "SecureDirectory=" << home.path << "/s/../secure/\n"
      << "ResourceDirectory=" << home.path << "/%NO_SUCH_VARIABLE_HERE%\n"
      << "not a setting\n";
  ioInitSecurity();
  // "/./" collapses and a closing slash is added, giving "expanded/u/". Likewise "s/../secure/"
  // becomes "secure/" although "s" was never created, and an unknown variable keeps its percent
  // signs.
  EXPECT_EQ(home / "expanded/u/", std::string(untrustedUserDirectoryUTF8));
  EXPECT_EQ(home / "secure/", std::string(secureUserDirectoryUTF8));
  EXPECT_EQ(home / "%NO_SUCH_VARIABLE_HERE%/", std::string(resourceDirectoryUTF8));
  fs::create_directories(home / "expanded/u");
  secDisableFileAccess();
  std::string inside = home / "expanded/u/file";
  EXPECT_EQ(1, secCanCreatePathOfSize(inside.data(), static_cast<vlInt>(inside.size())));
  // "expanded/ux" begins with the same characters as "expanded/u" but is a different segment, so
  // it lies outside.
  std::string beside = home / "expanded/ux";
  EXPECT_EQ(0, secCanCreatePathOfSize(beside.data(), static_cast<vlInt>(beside.size())));
  // This fixture's TearDown does not assign the switch, so the test turns it back on itself.
  allowFileAccess = 1;
}

}  // namespace
