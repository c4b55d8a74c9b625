// Starting children with posix_spawnp and reading their exit statuses.
#include "plugins/Win32PraxelPlugin/child_processes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

// Splits a command line into words by shell-like quoting, starts a program from such words with
// chosen standard descriptors, and polls a child for its exit status without blocking. The pid
// startChild answers is what childExitStatus takes. Children inherit the VM's environment through
// environ.
extern char** environ;

// Answers false for an unclosed quote or a line without words; after an unclosed quote, words may
// still hold the earlier ones. Variables and wildcards stay literal.
bool splitCommandLine(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    // Set before quotes are examined, so '' yields an empty word, and a"b c"d yields the single
    // word ab cd.
    inWord = true;
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return false;
      word.append(line, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (i++;; i++) {
        if (i >= line.size()) return false;
        if (line[i] == '"') break;
        // Inside double quotes a backslash escapes only these three characters; before any other
        // it stays in the word.
        if (line[i] == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$'))
          i++;
        word.push_back(line[i]);
      }
    } else if (c == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
    } else {
      word.push_back(c);
    }
  }
  if (inWord) words.push_back(word);
  return !words.empty();
}

// words must not be empty, as argv[0] names the program. A negative entry in standard adds no
// redirection for that stream.
int32_t startChild(const std::vector<std::string>& words, const int standard[3]) {
  std::vector<char*> argv;
  // The pointers borrow the strings of words, which must stay unchanged until the spawn returns.
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  bool ready = true;
  for (int i = 0; i < 3; i++)
    if (standard[i] >= 0) ready &= posix_spawn_file_actions_adddup2(&actions, standard[i], i) == 0;
  // Only what was handed over: every other descriptor of the VM stays here,
  // close-on-exec or not.
  ready &= posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  // The VM thread blocks the asynchronous signals and the VM ignores SIGPIPE;
  // a child starts as any program expects to.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ready &= posix_spawnattr_setsigmask(&attributes, &none) == 0;
  ready &= posix_spawnattr_setsigdefault(&attributes, &all) == 0;
  // Without these flags the mask and default set stored above would be ignored.
  ready &= posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  if (ready && posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return ready ? pid : -1;
}

bool childExitStatus(int32_t pid, int32_t* exitCode) {
  siginfo_t info{};
  // With WNOHANG a running child gives success and si_pid 0, hence the zeroed info. A finished
  // child is reaped here, so its status can be read only once; death by signal 9 gives 137.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) return false;
  *exitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return true;
}
