// The crash filter's decisions that need no crash: which faults resume and
// what exception code each fault reports.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <ucontext.h>

#include "platform/startup/crash_report.h"

// The crash filter's floating-point resume, on a synthetic signal context: a
// floating-point fault gets its control words restored and pending flags
// cleared; an integer divide is not resumed.
TEST(CrashFilter, FloatingPointFaultsResumeWithTheStartUpControlWords) {
  struct {
    uint32_t cw, sw, tag, ipoff, cssel, dataoff, datasel;
    uint16_t st[8][5];
    uint16_t status, magic;
    uint32_t fxsrEnv[6];
    uint32_t mxcsr;
  } fpstate{};
  ucontext_t uc{};
  uc.uc_mcontext.fpregs = reinterpret_cast<fpregset_t>(&fpstate);
  siginfo_t info{};
  info.si_signo = SIGFPE;
  for (int code : {FPE_FLTDIV, FPE_FLTINV, FPE_FLTOVF, FPE_FLTUND, FPE_FLTRES}) {
    fpstate.cw = 0x0272;  // exceptions unmasked by foreign code
    fpstate.sw = 0x8084;
    fpstate.magic = 0;
    fpstate.mxcsr = 0x0004;  // divide-by-zero flag, every exception unmasked
    info.si_code = code;
    EXPECT_EQ(1, vlResumeFloatingPointFault(SIGFPE, &info, &uc)) << code;
    EXPECT_EQ(0x027Fu, fpstate.cw);
    EXPECT_EQ(0u, fpstate.sw & 0x80FF);
    EXPECT_EQ(0x1F80u, fpstate.mxcsr);
  }
  info.si_code = FPE_INTDIV;
  EXPECT_EQ(0, vlResumeFloatingPointFault(SIGFPE, &info, &uc));
  EXPECT_EQ(0, vlResumeFloatingPointFault(SIGSEGV, &info, &uc));
  struct {
    unsigned long expected;
    int signal, code;
  } codes[] = {{0xC0000005, SIGSEGV, 0}, {0xC000001D, SIGILL, 0}, {0xC0000094, SIGFPE, FPE_INTDIV},
               {0x80000003, SIGTRAP, 0}, {0xC000008E, SIGFPE, FPE_FLTDIV}, {0xC0000090, SIGFPE, FPE_FLTINV}};
  for (auto& c : codes) EXPECT_EQ(c.expected, vlExceptionCodeFor(c.signal, c.code)) << c.signal << "/" << c.code;
}
