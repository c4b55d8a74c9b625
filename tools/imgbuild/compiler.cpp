// The compiler's entry: parse, analyse, generate and encode one method.
#include "imgbuild/compiler.h"

#include "imgbuild/code_generator.h"
#include "imgbuild/compiler_internal.h"
#include "imgbuild/parser.h"

namespace imgbuild {

// Compiles one method in a fixed order: parsing builds the tree, analysis works on that tree and
// fills the Analysis, and generation takes both. One SourceText serves all the stages, and the set
// only picks the traits.
std::shared_ptr<CompiledCode> compileMethod(const MethodChunk& chunk, const CompileScope& scope,
                                            BytecodeSet set) {
  SourceText src(chunk.source, chunk.where, chunk.escapedBangs);
  ast::MethodNode method = parseMethod(src);
  Analysis analysis;
  analyzeMethod(method, scope, src, analysis);
  const SetTraits& traits = set == BytecodeSet::Primary ? kPrimaryTraits : kAlternateTraits;
  return generateMethod(method, analysis, traits, src, chunk);
}

}  // namespace imgbuild
