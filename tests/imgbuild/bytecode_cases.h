// The table of small methods with the exact bytes each bytecode set must
// give; the compiler and the disassembler tests both run it.
#pragma once

#include <string>
#include <vector>

namespace imgbuild::testing {

struct BytecodeCase {
  const char* what;
  std::string source;     // a method of class Foo (see fooScope)
  std::string primary;    // expected bytecodes, hex
  std::string alternate;  // expected bytecodes of the method (not its blocks), hex
};

const std::vector<BytecodeCase>& bytecodeCases();

}  // namespace imgbuild::testing
