// The crash report of a fault in machine code: the exception address is named
// by the method-zone entry or the run-time routine it lies in, within the
// code zone's module range, and the process still ends by the signal that
// stopped it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/startup/crash_report.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_compile_scope.h"

namespace {

class CrashInMachineCodeTest : public CodeZoneTest {
 protected:
  // Emits the listed code at code, which must leave room for it before limit.
  static void emitAt(uvlIntptr_t code, uvlIntptr_t limit, void (*emit)()) {
    JitCompileScope compile;
    AbstractInstruction instructions[16];
    beginAbstractOpcodes(instructions, 16);
    emit();
    computeMaximumSizes();
    generateInstructionsAt(static_cast<vlInt>(code));
    outputInstructionsAt(static_cast<vlInt>(code));
    ASSERT_EQ(0, cs->jexCompileError);
    ASSERT_LE(code + 32, limit);
  }

  // Runs code natively under the crash filter in a child process, in a
  // scratch directory; expects the child to end by SIGSEGV and answers the
  // crash.dmp it wrote. setUp runs in the child first.
  static std::string crashReportOf(uvlIntptr_t code, void (*setUp)() = nullptr) {
    char scratch[] = "/tmp/crash_in_machine_code_XXXXXX";
    EXPECT_NE(nullptr, mkdtemp(scratch));
    char* previous = getcwd(nullptr, 0);
    EXPECT_EQ(0, chdir(scratch));
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must write into this directory
    EXPECT_EXIT(
        {
          if (setUp != nullptr) setUp();
          stackLimit = pages->stackLimit;  // the interpreter has started
          vlInstallCrashFilter();
          reinterpret_cast<void (*)(void)>(code)();
          _exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "Exception address: [0-9A-F]{8}");
    GTEST_FLAG_SET(death_test_style, style);
    std::ifstream in("crash.dmp");
    std::stringstream dump;
    dump << in.rdbuf();
    in.close();
    unlink("crash.dmp");
    EXPECT_EQ(0, chdir(previous));
    free(previous);
    rmdir(scratch);
    return dump.str();
  }

  // The hexadecimal word that follows marker in report, or 0.
  static unsigned long hexAfter(const std::string& report, const std::string& marker) {
    size_t at = report.find(marker);
    if (at == std::string::npos) return 0;
    return std::stoul(report.substr(at + marker.size(), 8), nullptr, 16);
  }

  // The code zone's range in the report's module line "\t<start> - <end>: JexCode".
  static bool codeZoneLineOf(const std::string& report, unsigned long* start, unsigned long* end) {
    size_t zone = report.find(": JexCode\n");
    if (zone == std::string::npos) return false;
    size_t lineStart = report.rfind('\t', zone);
    return lineStart != std::string::npos &&
           sscanf(report.c_str() + lineStart, "\t%lx - %lx: JexCode", start, end) == 2;
  }
};

TEST_F(CrashInMachineCodeTest, ReportNamesTheEntryAndTheCodeZoneAndEndsBySIGSEGV) {
  // A method entry whose code loads from address 0, its selector a byte
  // object the backtrace prints by name.
  const char selector[] = "faultingSelector";
  const vlInt symbol = allocateNewSpaceSlotsformatclassIndex(4, 16, PlainClassIndex);
  memcpy(reinterpret_cast<char*>(static_cast<uvlIntptr_t>(symbol) + 8), selector, 16);
  JexMethod* entry = allocateMethodZoneEntry(64);
  ASSERT_NE(nullptr, entry);
  entry->selector = symbol;
  const uvlIntptr_t code = at(entry) + sizeof(JexMethod);
  emitAt(code, at(entry) + 64, [] {
    PushR(EBP);
    MoveRR(ESP, EBP);
    MoveCqR(0, EAX);
    MoveMwrR(0, EAX, EAX);
    PopR(EBP);
    RetN(0);
  });

  const std::string report = crashReportOf(code);
  const unsigned long pc = hexAfter(report, "Exception addr: ");
  ASSERT_NE(0ul, pc) << report;
  EXPECT_LE(code, pc);
  EXPECT_GT(code + 24, pc);
  EXPECT_NE(std::string::npos, report.find("Access violation (read access) at 00000000")) << report;
  unsigned long start = 0, end = 0;
  ASSERT_TRUE(codeZoneLineOf(report, &start, &end)) << report;
  EXPECT_LE(start, pc);
  EXPECT_GT(end, pc);
  // The backtrace's first line is the exception address, named by the entry
  // and its offset from the entry's start.
  char line[128];
  snprintf(line, sizeof line, "\t[%p] faultingSelector + 0x%lx in JexCode\n", reinterpret_cast<void*>(pc),
           pc - static_cast<unsigned long>(at(entry)));
  EXPECT_NE(std::string::npos, report.find(std::string("Stack backtrace:\n") + line)) << report;
}

// The routine that remembers a context receiver reads the receiver's header
// once the value stored is young and the receiver lies above the start of
// old space; a receiver on a page that cannot be read faults inside it.
constexpr const char* FaultingRoutine = "jeStoreCheckContextReceiver";
uvlIntptr_t unreadablePage;

TEST_F(CrashInMachineCodeTest, AFaultInARunTimeRoutineIsNamedByTheRoutineTable) {
  const uvlIntptr_t routine = routineNamed(FaultingRoutine);
  ASSERT_NE(0u, routine);
  // The routine's range: up to the next routine's start in the table.
  uvlIntptr_t routineEnd = 0;
  for (vlInt i = 0; i + 3 < trampolineTableIndex; i += 2)
    if (trampolineAddresses[i + 1] == routine) routineEnd = trampolineAddresses[i + 3];
  ASSERT_LT(routine, routineEnd);
  // The last page of the fixture's region lies in old space and holds nothing.
  unreadablePage = at(region) + RegionBytes - 4096;
  JexMethod* entry = allocateMethodZoneEntry(96);
  ASSERT_NE(nullptr, entry);
  const uvlIntptr_t code = at(entry) + sizeof(JexMethod);
  emitAt(code, at(entry) + 96, [] {
    PushR(EBP);
    MoveRR(ESP, EBP);
    MoveCwR(nilObj, Arg0Reg);  // young
    MoveCwR(static_cast<vlInt>(unreadablePage), ReceiverResultReg);
    Call(routineNamed(FaultingRoutine));
    PopR(EBP);
    RetN(0);
  });

  const std::string report = crashReportOf(code, [] {
    ASSERT_EQ(0, mprotect(reinterpret_cast<void*>(unreadablePage), 4096, PROT_NONE));
  });
  const unsigned long pc = hexAfter(report, "Exception addr: ");
  ASSERT_NE(0ul, pc) << report;
  EXPECT_LE(routine, pc) << report;
  EXPECT_GT(routineEnd, pc) << report;
  char access[64];
  snprintf(access, sizeof access, "Access violation (read access) at %08lX\n", static_cast<unsigned long>(unreadablePage));
  EXPECT_NE(std::string::npos, report.find(access)) << report;
  unsigned long start = 0, end = 0;
  ASSERT_TRUE(codeZoneLineOf(report, &start, &end)) << report;
  EXPECT_LE(start, routine);
  EXPECT_GT(end, routineEnd);
  char line[128];
  snprintf(line, sizeof line, "\t[%p] %s + 0x%lx in JexCode\n", reinterpret_cast<void*>(pc), FaultingRoutine,
           pc - static_cast<unsigned long>(routine));
  EXPECT_NE(std::string::npos, report.find(std::string("Stack backtrace:\n") + line)) << report;
}

}  // namespace
