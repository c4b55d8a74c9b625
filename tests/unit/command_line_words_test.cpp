// The words a command line of the process plug-in splits into: blanks
// separate, quotes group, and nothing else is special (no shell runs them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/Win32PraxelPlugin/child_processes.h"

TEST(CommandLineWords, SplitLikeAShellWithoutOne) {
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"/bin/echo hello", {"/bin/echo", "hello"}},
      {"  a\t b  ", {"a", "b"}},
      {"echo 'two  words' \"and \\\"more\\\"\"", {"echo", "two  words", "and \"more\""}},
      {"echo a\\ b", {"echo", "a b"}},
      {"echo a;b $(id) `id` | > &&", {"echo", "a;b", "$(id)", "`id`", "|", ">", "&&"}},
      {"echo ''", {"echo", ""}},
      {"echo 'a'\"b\"c", {"echo", "abc"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    ASSERT_TRUE(splitCommandLine(c.line, words)) << c.line;
    EXPECT_EQ(c.words, words) << c.line;
  }
}

TEST(CommandLineWords, RefusesWhatNamesNoProgram) {
  for (const char* line : {"", "   ", "echo 'open", "echo \"open"}) {
    std::vector<std::string> words;
    EXPECT_FALSE(splitCommandLine(line, words)) << line;
  }
}
