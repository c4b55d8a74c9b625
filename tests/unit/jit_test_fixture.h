// Fixtures of the JIT's unit tests: an instruction list in an array of the
// test's own, placed into bytes or into executable memory to be run.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "jit/abstract_instructions.h"
#include "tests/unit/gnu_as_oracle.h"
#include "tests/unit/jit_compile_scope.h"

inline constexpr vlInt kCapacity = 600;

class JitListTest : public testing::Test {
 protected:
  void SetUp() override { beginAbstractOpcodes(buffer, kCapacity); }
  void TearDown() override { jeCheckFeaturesFunction = nullptr; }

  // Places the list at start and answers its bytes.
  std::string placedHex(vlInt start) {
    computeMaximumSizes();
    vlInt size = generateInstructionsAt(start);
    std::vector<unsigned char> bytes(static_cast<size_t>(size) + 1);
    vlInt end = outputInstructionsAt(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(bytes.data())));
    EXPECT_EQ(size, end - static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(bytes.data())));
    return hexOf(bytes.data(), static_cast<unsigned>(size));
  }

  static void nops(int count) {
    for (int i = 0; i < count; i++) Nop();
  }

  JitCompileScope compile;
  AbstractInstruction buffer[kCapacity];
};

class JitRunTest : public JitListTest {
 protected:
  void SetUp() override {
    JitListTest::SetUp();
    memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, memory);
  }
  void TearDown() override {
    munmap(memory, 4096);
    JitListTest::TearDown();
  }
  template <typename Function>
  Function placed() {
    vlInt at = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(memory));
    computeMaximumSizes();
    generateInstructionsAt(at);
    outputInstructionsAt(at);
    return reinterpret_cast<Function>(memory);
  }
  void* memory = nullptr;
};

