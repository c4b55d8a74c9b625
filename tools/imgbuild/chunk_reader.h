// Reading chunk files ("!"-separated file-out format): class definitions,
// class-side instance variables and method chunks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imgbuild/method_model.h"

namespace imgbuild {

// All declarations of one chunk file, in file order within each kind.
struct Declarations {
  std::vector<ClassDefinition> classes;
  std::vector<ClassSideInstVars> classSideInstVars;
  std::vector<MethodChunk> methods;
};

Declarations readChunkFile(const std::string& path);  // throws SourceError
Declarations readChunkText(std::string_view text, const std::string& fileName);

}  // namespace imgbuild
