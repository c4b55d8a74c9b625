// From Smalltalk source files to a laid-out image: reads the chunk files
// (kernel first), resolves the classes, compiles every method for the chosen
// bytecode set, and compiles the initial method that runs the entry point.
#pragma once

#include <string>
#include <vector>

#include "imgbuild/image_layout.h"
#include "imgbuild/method_model.h"

namespace imgbuild {

struct BuildRequest {
  std::string entry;                  // "Class selector": a class-side unary message
  BytecodeSet set = BytecodeSet::Primary;
  std::string kernelDir;              // when set, its *.st files come first, in name order
  std::vector<std::string> files;     // further chunk files, in order
};

// Throws SourceError (file:line:column) for bad source, LayoutError for a
// kernel that cannot make an image, std::runtime_error for a bad request.
LaidOutImage buildImage(const BuildRequest& request);

// The globals every image has besides its classes.
extern const char* const kImageGlobals[2];  // "Smalltalk", "Processor"

}  // namespace imgbuild
