// Reading and patching calls in finished code: a send site written by the
// encoder is read back, relocated after a move, and re-linked, and must then
// hold exactly what the encoder writes for the new tag and target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jit/abstract_instructions.h"
#include "jit/call_sites.h"
#include "tests/unit/gnu_as_oracle.h"
#include "tests/unit/jit_compile_scope.h"

namespace {

class CallSitesTest : public testing::Test {
 protected:
  void TearDown() override { minValidCallAddress = 0; }

  // Writes MoveCwR tag to ClassReg and Call target at address; answers the
  // return address.
  uvlIntptr_t writeSendSite(unsigned char* at, vlInt tag, uvlIntptr_t target) {
    JitCompileScope compile;
    beginAbstractOpcodes(list, 4);
    MoveCwR(tag, ClassReg);
    Call(target);
    const vlInt address = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(at));
    computeMaximumSizes();
    EXPECT_EQ(10, generateInstructionsAt(address));
    return static_cast<uvlIntptr_t>(outputInstructionsAt(address));
  }

  AbstractInstruction list[4];
  unsigned char code[64] = {};
};

TEST_F(CallSitesTest, ASendSiteIsReadRelocatedAndRelinkedByteForByte) {
  unsigned char* site = code + 3;  // sites need not be aligned
  const uvlIntptr_t target = reinterpret_cast<uvlIntptr_t>(code) + 0x12345;
  const uvlIntptr_t returnAddress = writeSendSite(site, 0x0BADF00D, target);
  EXPECT_EQ(target, callTargetFromReturnAddress(returnAddress));

  // The code moves 40 bytes up and its callee stays.
  std::memmove(site + 40, site, 10);
  relocateCallBeforeReturnPCby(returnAddress + 40, -40);
  EXPECT_EQ(target, callTargetFromReturnAddress(returnAddress + 40));

  const uvlIntptr_t newTarget = target - 0x2000;
  minValidCallAddress = newTarget;
  EXPECT_EQ(10, rewriteInlineCacheAttagtarget(returnAddress, 0x123, newTarget));
  const std::string rewritten = hexOf(site, 10);
  writeSendSite(site, 0x123, newTarget);
  EXPECT_EQ(hexOf(site, 10), rewritten) << "the encoder's own send site for the new tag and target";
}

using CallSitesDeathTest = CallSitesTest;

TEST_F(CallSitesDeathTest, LinkingBelowTheLowestValidCallAddressIsFatal) {
  const uvlIntptr_t returnAddress = writeSendSite(code, 1, reinterpret_cast<uvlIntptr_t>(code));
  minValidCallAddress = reinterpret_cast<uvlIntptr_t>(code) + 0x100;
  EXPECT_DEATH(rewriteInlineCacheAttagtarget(returnAddress, 2, minValidCallAddress - 1),
               "linking callsite to invalid address");
}

}  // namespace
