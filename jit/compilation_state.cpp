// Which compile owns the compile state: the one pointer every generator
// reads it through, set for the extent of one compile.
#include "jit/compilation_state.h"

#include "vm/vlassert.h"

extern "C" {

CompilationState* cs;

void beginCompileOf(CompilationState* state) {
  vlAssert(cs == nullptr);
  cs = state;
}

void endCompileOf(CompilationState* state) {
  vlAssert(cs == state);
  cs = nullptr;
}

}  // extern "C"
