// Code generation from the analysed syntax tree, for either bytecode set.
#pragma once

#include <memory>

#include "imgbuild/compiler_internal.h"

namespace imgbuild {

std::shared_ptr<CompiledCode> generateMethod(ast::MethodNode& method, Analysis& analysis,
                                             const SetTraits& traits, const SourceText& src,
                                             const MethodChunk& chunk);

}  // namespace imgbuild
