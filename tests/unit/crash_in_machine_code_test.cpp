// The crash report of a fault in machine code: the exception address is named
// by the method-zone entry it lies in, within the code zone's module range,
// and the process still ends by the signal that stopped it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/startup/crash_report.h"
#include "tests/unit/code_zone_fixture.h"

namespace {

class CrashInMachineCodeTest : public CodeZoneTest {};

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
  AbstractInstruction instructions[16];
  beginAbstractOpcodes(instructions, 16);
  PushR(EBP);
  MoveRR(ESP, EBP);
  MoveCqR(0, EAX);
  MoveMwrR(0, EAX, EAX);
  PopR(EBP);
  RetN(0);
  computeMaximumSizes();
  generateInstructionsAt(static_cast<vlInt>(code));
  outputInstructionsAt(static_cast<vlInt>(code));
  ASSERT_LE(code + 24, at(entry) + 64);

  char scratch[] = "/tmp/crash_in_machine_code_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(scratch));
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(scratch));
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must write into this directory
  EXPECT_EXIT(
      {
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
  const std::string report = dump.str();
  in.close();
  unlink("crash.dmp");
  EXPECT_EQ(0, chdir(previous));
  free(previous);
  rmdir(scratch);

  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("Exception addr: ([0-9A-F]{8})"))) << report;
  const unsigned long pc = std::stoul(m[1], nullptr, 16);
  EXPECT_LE(code, pc);
  EXPECT_GT(code + 24, pc);
  EXPECT_NE(std::string::npos, report.find("Access violation (read access) at 00000000")) << report;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("\t([0-9a-f]{8}) - ([0-9a-f]{8}): JexCode\n"))) << report;
  EXPECT_LE(std::stoul(m[1], nullptr, 16), pc);
  EXPECT_GT(std::stoul(m[2], nullptr, 16), pc);
  // The backtrace's first line is the exception address, named by the entry
  // and its offset from the entry's start.
  char line[128];
  snprintf(line, sizeof line, "\t[%p] faultingSelector + 0x%lx in JexCode\n", reinterpret_cast<void*>(pc),
           pc - static_cast<unsigned long>(at(entry)));
  EXPECT_NE(std::string::npos, report.find(std::string("Stack backtrace:\n") + line)) << report;
}

}  // namespace
