// Shared helpers of the compiler's tests.
#include "compiler_test_support.h"

#include <cstdio>

namespace imgbuild::testing {

// Compiles test sources into one fixed class and turns bytecodes into hex text and back. The
// spaced text that hexOf prints is a form bytesOf accepts.
CompileScope fooScope(std::vector<std::string> instVars) {
  CompileScope s;
  s.instVarNames = std::move(instVars);
  s.classVariableOwner = [](const std::string& n) {
    // An empty owner marks a name that is no class variable here.
    return n == "Count" ? std::string("Foo") : std::string();
  };
  s.isGlobal = [](const std::string& n) { return n == "Transcript" || n == "Array"; };
  return s;
}

std::shared_ptr<CompiledCode> compile(const std::string& source, BytecodeSet set,
                                      const CompileScope& scope) {
  MethodChunk chunk;
  chunk.className = "Foo";
  chunk.category = "tests";
  chunk.source = source;
  chunk.where = SourceLocation{"foo.st", 1, 1};
  return compileMethod(chunk, scope, set);
}

std::vector<uint8_t> bytesOf(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  // A single digit left at the end is dropped: "10 9" gives just the byte 0x10.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A space, two digits and the terminator fill buf exactly.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

}  // namespace imgbuild::testing
