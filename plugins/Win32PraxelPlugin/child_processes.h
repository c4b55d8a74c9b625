// Child processes: a command line split into an argument vector and started
// with posix_spawnp, never through a shell, and their exit statuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The words of a command line: separated by blanks; single quotes keep
// everything up to the next one, double quotes everything but a backslash
// escape of ", \ or $; a backslash outside quotes keeps the next character.
// False for an unterminated quote or an empty command.
bool splitCommandLine(const std::string& line, std::vector<std::string>& words);

// Starts the command with the given descriptors as its standard input, output
// and error (-1: this process's own) and no other descriptor of this
// process, with default signal dispositions and no signal blocked. Answers
// the child's id, or -1.
int32_t startChild(const std::vector<std::string>& words, const int standard[3]);

// The exit status of an ended child, reaping it, into exitCode: its exit code,
// or 128 plus the number of the signal that ended it. False while it runs.
bool childExitStatus(int32_t pid, int32_t* exitCode);
