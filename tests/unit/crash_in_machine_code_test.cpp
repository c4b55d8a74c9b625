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

  // Reads the hexadecimal word that follows marker in the report.
  auto hexAfter = [&report](const std::string& marker, size_t from = 0) -> unsigned long {
    size_t at = report.find(marker, from);
    if (at == std::string::npos) return 0;
    return std::stoul(report.substr(at + marker.size(), 8), nullptr, 16);
  };
  const unsigned long pc = hexAfter("Exception addr: ");
  ASSERT_NE(0ul, pc) << report;
  EXPECT_LE(code, pc);
  EXPECT_GT(code + 24, pc);
  EXPECT_NE(std::string::npos, report.find("Access violation (read access) at 00000000")) << report;
  // The module line "\t<start> - <end>: JexCode".
  size_t zone = report.find(": JexCode\n");
  ASSERT_NE(std::string::npos, zone) << report;
  size_t lineStart = report.rfind('\t', zone);
  ASSERT_NE(std::string::npos, lineStart) << report;
  unsigned long start = 0, end = 0;
  ASSERT_EQ(2, sscanf(report.c_str() + lineStart, "\t%lx - %lx: JexCode", &start, &end)) << report;
  EXPECT_LE(start, pc);
  EXPECT_GT(end, pc);
  // The backtrace's first line is the exception address, named by the entry
  // and its offset from the entry's start.
  char line[128];
  snprintf(line, sizeof line, "\t[%p] faultingSelector + 0x%lx in JexCode\n", reinterpret_cast<void*>(pc),
           pc - static_cast<unsigned long>(at(entry)));
  EXPECT_NE(std::string::npos, report.find(std::string("Stack backtrace:\n") + line)) << report;
}

}  // namespace
