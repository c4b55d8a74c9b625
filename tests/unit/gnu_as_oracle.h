// GNU as and objdump as the oracle of machine-code tests: assembles numbered
// snippets in one file and answers, per snippet, its bytes and objdump's
// reading of them.
#pragma once

#include <string>
#include <vector>

struct AssembledSnippet {
  std::string hex;   // upper-case, no spaces
  std::string text;  // objdump's instructions, "; "-separated, blanks squeezed
};

// Each source is one or more AT&T lines (separated by ';'); a snippet given as
// hex bytes ("83C101") is assembled with .byte, to be read back by objdump.
// Fails the current test and answers an empty list when the tools fail.
std::vector<AssembledSnippet> assembleWithGnuAs(const std::vector<std::string>& sources);

// ".byte 0x83,0xc1,0x01" for "83C101".
std::string byteDirectiveFor(const std::string& hex);

std::string hexOf(const unsigned char* bytes, unsigned size);
