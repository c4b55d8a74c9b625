// A compile state of a test's own, current while the scope lives, as the
// driver makes one for each compile: tests that call generators directly
// (outside compileJexMethod and the code zone's set-up) open one.
#pragma once

#include <gtest/gtest.h>

#include "jit/compilation_state.h"

class JitCompileScope {
 public:
  JitCompileScope() {
    EXPECT_EQ(nullptr, cs) << "a compile is already under way";
    beginCompileOf(&state);
  }
  ~JitCompileScope() { endCompileOf(&state); }
  JitCompileScope(const JitCompileScope&) = delete;
  JitCompileScope& operator=(const JitCompileScope&) = delete;

  CompilationState state;
};
