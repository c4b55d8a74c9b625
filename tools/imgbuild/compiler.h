// The image builder's compiler: Smalltalk method chunks to CompiledCode in
// either bytecode set. Includes the chunk reader and the disassembler, the
// other two services of the reader-and-compiler layer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "imgbuild/chunk_reader.h"
#include "imgbuild/disassembler.h"
#include "imgbuild/method_model.h"

namespace imgbuild {

// What the compiler asks of the image being built about names.
struct CompileScope {
  // Every instance variable of the class the method is installed in
  // (inherited ones first, in slot order). For a class-side method: the
  // metaclass's, i.e. the class-side instance variables (plus inherited ones).
  std::vector<std::string> instVarNames;
  // The class that declares class variable `name` visible from the method
  // (the class itself or a superclass; class-side methods see the instance
  // side's class variables), or "" when none does.
  std::function<std::string(const std::string& name)> classVariableOwner;
  // True for a name that is bound to a global's association: a class name,
  // Smalltalk, Processor, and for the kernel loader any other capitalised name.
  std::function<bool(const std::string& name)> isGlobal;
};

// Compiles one method chunk; throws SourceError (file:line:column) for syntax
// errors, undeclared variables, and methods too large for the header format.
//
// The literal frame: for a named primitive the {module, name, 0, 0} Array
// first; then the literals in order of first use (equal literals shared);
// then the Selector and the MethodClass. A CompiledBlock's frame ends with
// its OuterCode instead.
std::shared_ptr<CompiledCode> compileMethod(const MethodChunk& chunk, const CompileScope& scope,
                                            BytecodeSet set);

// The 32 special selectors in bytecode order. The image's special-selectors
// Array (special object 23) holds these pairs in this order: selector at
// 2i, argument count at 2i + 1.
struct SpecialSelector {
  const char* selector;
  int numArgs;
};
extern const SpecialSelector kSpecialSelectors[32];

}  // namespace imgbuild
