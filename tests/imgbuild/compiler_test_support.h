// Helpers shared by the compiler's tests: a fixed class to compile into and
// hex conversion of bytecodes.
#pragma once

#include <string>
#include <vector>

#include "imgbuild/compiler.h"

namespace imgbuild::testing {

// Class Foo with instance variables a b c, class variable Count, and the
// globals Transcript and Array. `instVars` replaces a b c when given.
CompileScope fooScope(std::vector<std::string> instVars = {"a", "b", "c"});

std::shared_ptr<CompiledCode> compile(const std::string& source, BytecodeSet set,
                                      const CompileScope& scope = fooScope());

// "10 99 7C" -> bytes; spaces are ignored.
std::vector<uint8_t> bytesOf(const std::string& hex);
std::string hexOf(const std::vector<uint8_t>& bytes);

}  // namespace imgbuild::testing
