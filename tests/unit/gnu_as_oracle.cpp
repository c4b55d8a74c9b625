// GNU as and objdump as the oracle of machine-code tests: one source file
// with a label per snippet, assembled once and read back with objdump -d.
#include "tests/unit/gnu_as_oracle.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>

// Turns assembler text into machine bytes and a normalised disassembly by running the system's as
// and objdump on temporary files. assembleWithGnuAs gives each source a numbered label, assembles
// them all at once and uses the labels in the listing to sort instructions back to their snippets.
// The hex helpers serve callers that start from bytes: one writes them in the same uppercase form
// as the snippets, the other turns that form into a directive, so the bytes can go through as too.
std::string hexOf(const unsigned char* bytes, unsigned size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned i = 0; i < size; i++) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

// For example 0F84 becomes .byte 0x0F,0x84; a lone last digit is dropped.
std::string byteDirectiveFor(const std::string& hex) {
  std::string directive = ".byte ";
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (i != 0) directive += ',';
    directive += "0x" + hex.substr(i, 2);
  }
  return directive;
}

namespace {

std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::vector<AssembledSnippet> assembleWithGnuAs(const std::vector<std::string>& sources) {
  char dir[] = "/tmp/zervaw_as_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "no temporary directory";
    return {};
  }
  const std::string source = std::string(dir) + "/snippets.s", object = std::string(dir) + "/snippets.o";
  {
    // The enclosing block closes the stream, so the text is written out before as reads it.
    std::ofstream out(source);
    out << ".text\n";
    for (size_t i = 0; i < sources.size(); i++) out << "s" << i << ": " << sources[i] << "\n";
  }
  std::vector<AssembledSnippet> snippets(sources.size());
  const std::string assemble = "as --32 -o " + object + " " + source + " 2>&1";
  // -z keeps runs of zero bytes in the listing, and -w asks for long lines unwrapped.
  const std::string disassemble = "objdump -d -z -w " + object;
  std::string diagnostics;
  if (FILE* as = popen(assemble.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, as)) diagnostics += line;
    if (pclose(as) != 0) ADD_FAILURE() << "as --32 failed:\n" << diagnostics;
  }
  if (FILE* objdump = popen(disassemble.c_str(), "r")) {
    char line[1024];
    long current = -1;
    while (fgets(line, sizeof line, objdump)) {
      std::string text(line);
      size_t open = text.find(" <s"), close = text.find(">:");
      // A snippet's header holds its label followed by a colon, while a jump target names a label
      // without one, so both marks are required.
      if (open != std::string::npos && close != std::string::npos) {
        current = std::stol(text.substr(open + 3, close - open - 3));
        continue;
      }
      size_t firstTab = text.find('\t');
      if (current < 0 || static_cast<size_t>(current) >= snippets.size() || firstTab == std::string::npos ||
          text.find(':') > firstTab)
        continue;
      // After the address come a tab, the bytes, a second tab and the instruction. A line without
      // the second tab adds only its bytes.
      size_t secondTab = text.find('\t', firstTab + 1);
      std::string bytes = text.substr(firstTab + 1, secondTab == std::string::npos ? std::string::npos
                                                                                   : secondTab - firstTab - 1);
      AssembledSnippet& snippet = snippets[static_cast<size_t>(current)];
      for (char c : bytes)
        if (std::isxdigit(static_cast<unsigned char>(c)))
          snippet.hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (secondTab != std::string::npos) {
        if (!snippet.text.empty()) snippet.text += "; ";
        snippet.text += squeezed(text.substr(secondTab + 1));
      }
    }
    if (pclose(objdump) != 0) ADD_FAILURE() << "objdump -d failed";
  }
  // rmdir needs an empty directory, so both files go first.
  unlink(object.c_str());
  unlink(source.c_str());
  rmdir(dir);
  return snippets;
}
