// The crash filter and the crash report. The handler runs on its own
// alternate stack; everything it looks up (modules, symbols) was read at
// start-up. Its one re-entry flag makes a second fault end the process.
#include "platform/startup/crash_report.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host/messages.h"
#include "platform/host/threads.h"
#include "platform/modules/module_loader.h"
#include "platform/startup/build_info.h"
#include "platform/startup/crash_symbols.h"
#include "vm/debug/crash_state.h"
#include "vm/debug/frame_printers.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/stack_pages.h"

namespace {

constexpr int MaxBacktrace = 64;
// Taken by mmap in vlInstallCrashFilter; the whole report runs on it, including the two backtrace
// arrays and every printer called.
constexpr size_t AltStackBytes = 256 * 1024;
// One list for installing the handler and for restoring the default actions, so that no caught
// signal is left pointing at the handler once the report is done.
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
// Both the answer for SIGSEGV and SIGBUS and the value the report tests before it prints the
// faulting data address, so the two uses must stay equal.
constexpr unsigned long AccessViolation = 0xC0000005;

// Set before the report starts and never cleared, because the process does not outlive its report.
volatile sig_atomic_t inCrashReport;

// The kernel's i386 signal frame floating-point state: the x87 environment,
// then (magic 0, the FXSR format) the SSE control and status word.
struct FpStateI386 {
  uint32_t cw, sw, tag, ipoff, cssel, dataoff, datasel;
  uint16_t st[8][5];
  uint16_t status, magic;
  uint32_t fxsrEnv[6];
  uint32_t mxcsr;
};
// The words before mxcsr add up as 7 * 4 = 28 for the environment, 8 * 10 = 80 for the registers,
// 4 for status and magic and 6 * 4 = 24 for fxsrEnv: 136 bytes. A field added or resized above
// would make the resume code patch the wrong word.
static_assert(offsetof(FpStateI386, mxcsr) == 136, "the kernel's layout of the i386 fpstate");

const char* signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

// Integer divide and overflow also arrive as SIGFPE but are left out: masking floating-point
// exceptions does not affect them, so the same instruction would fault again without end.
bool isFloatingPointCode(int code) {
  return code == FPE_FLTDIV || code == FPE_FLTOVF || code == FPE_FLTUND || code == FPE_FLTRES || code == FPE_FLTINV ||
         code == FPE_FLTSUB;
}

// Runs a printer with standard output going to stream.
template <typename F>
void withStdoutTo(FILE* stream, F&& printer) {
  // Both buffers are emptied before the descriptor changes. Text still waiting in stdout would
  // otherwise land in stream's file, and text waiting in stream would come after the printer's
  // output instead of before it.
  fflush(stdout);
  fflush(stream);
  const int saved = dup(STDOUT_FILENO);
  // Without a saved descriptor standard output could not be put back, so the printer is not run
  // and its section is missing from stream.
  if (saved < 0) return;
  dup2(fileno(stream), STDOUT_FILENO);
  printer();
  // The printer's text must leave the buffer while the descriptor still leads to stream; after the
  // next dup2 it would go to standard output.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

void printSmalltalkStack(bool inVMThread, bool finalNewline) {
  if (inVMThread) {
    printf("\n\nSmalltalk stack dump:\n");
    printCallStack();
    if (finalNewline) printf("\n");
  } else {
    printf("\nCan't dump Smalltalk stack. Not in VM thread\n");
  }
  fflush(stdout);
}

void printPrimitiveTrace() {
  printf("\nPrimitive trace:\n");
  dumpPrimTraceLog();
  printf("\n");
  fflush(stdout);
}

}  // namespace

extern "C" {

// An unlisted signal is reported like an access violation, and an unlisted SIGFPE code like
// FPE_FLTINV. The handler tries to resume first, so a floating-point code reaches this table from
// the report only when the saved context could not be patched.
unsigned long vlExceptionCodeFor(int signalNumber, int code) {
  switch (signalNumber) {
    case SIGSEGV:
    case SIGBUS: return AccessViolation;
    case SIGILL: return 0xC000001D;
    case SIGTRAP: return 0x80000003;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTSUB: return 0xC0000092;
        case FPE_FLTUND: return 0xC0000093;
        default: return 0xC0000090;
      }
    default: return 0xC0000005;
  }
}

// Changes the saved context, not the live registers: returning from the handler reloads the
// floating-point state from there, and the interrupted code goes on with exceptions masked.
// Integer faults, and contexts without floating-point state, answer 0 and go on to the report.
int vlResumeFloatingPointFault(int signalNumber, siginfo_t* info, void* context) {
  if (signalNumber != SIGFPE || info == nullptr || !isFloatingPointCode(info->si_code) || context == nullptr) return 0;
  auto* uc = static_cast<ucontext_t*>(context);
  auto* fp = reinterpret_cast<FpStateI386*>(uc->uc_mcontext.fpregs);
  if (fp == nullptr) return 0;
  fp->cw = 0x027F;       // 53-bit precision, round to nearest, every exception masked
  // Clears bits 0 to 7 and bit 15 but keeps the condition codes and the stack top in bits 8 to 14.
  // For example 0xB884, a pending zero divide, becomes 0x3800.
  fp->sw &= ~0x80FFu;    // no pending exception: the next FWAIT must not fault again
  if (fp->magic == 0) {  // the SSE state follows: mask every exception, clear the flags
    // Rounding and flush-to-zero bits stay as they were. For example 0x1D84, zero divide unmasked
    // and flagged, becomes 0x1F84 and then 0x1F80.
    fp->mxcsr = (fp->mxcsr | 0x1F80u) & ~0x3Fu;
  }
  return 1;
}

int vlExceptionFilter(int, siginfo_t*, void*) { return 1; }

void printCrashDebugInformation(int signalNumber, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const greg_t* r = uc->uc_mcontext.gregs;
  const unsigned long code = vlExceptionCodeFor(signalNumber, info ? info->si_code : 0);
  const unsigned long pc = static_cast<unsigned long>(r[REG_EIP]);
  const bool inVMThread = amInVMThread();
  // Stays -2 in the report when the fault is on another thread, where the interpreter's state is
  // not asked for.
  vlInt bytecode = -2;
  if (inVMThread) {
    bytecode = getCurrentBytecode();
    // The pointers come from the saved context because the handler's own registers may point into
    // the alternate stack. This precedes the Smalltalk stack dump further down.
    ifValidWriteBackStackPointersSaveTo(reinterpret_cast<char*>(r[REG_EBP]), reinterpret_cast<char*>(r[REG_ESP]), nullptr,
                                        nullptr);
  }
  void* addresses[MaxBacktrace];
  SymbolicBacktraceEntry entries[MaxBacktrace];
  // The frame chain yields only return addresses, so the faulting address is put in front by hand,
  // leaving 63 of the 64 places for the walk.
  addresses[0] = reinterpret_cast<void*>(pc);
  int count = 1 + backtrace_from_fp(reinterpret_cast<void*>(r[REG_EBP]), addresses + 1, MaxBacktrace - 1);
  symbolic_backtrace(count, addresses, entries);
  const char* threadText = inVMThread ? "the VM" : "some other";
  const vlInt primitiveIndex = crashReportPrimitiveIndex();

  // Sent before the file is opened and the stacks are walked by the printers, so a second fault in
  // those later steps still leaves this message.
  vlFatalErrorPrintfNoExit(
      "Sorry but the VM has crashed.\n\nException code: %08lX (%s)\nException address: %08lX\nCurrent byte code: %ld\n"
      "Primitive index: %ld\n\nCrashed in %s thread\n\nThis information will be stored in the file\n%s/%s\n"
      "with a complete stack dump",
      code, signalName(signalNumber), pc, static_cast<long>(bytecode), static_cast<long>(primitiveIndex), threadText,
      ".", "crash.dmp");

  FILE* file = fopen("crash.dmp", "a+");
  printf("File for crash.dmp: %p\n", static_cast<void*>(file));
  fflush(stdout);
  if (file != nullptr) {
    fprintf(file, "---------------------------------------------------------------------\n");
    const time_t now = time(nullptr);
    char date[64];
    fprintf(file, "%s\n", ctime_r(&now, date) ? date : "?\n");
    fprintf(file, "Exception code: %08lX (%s)\nException addr: %0*lX\n", code, signalName(signalNumber), 8, pc);
    if (code == AccessViolation && info != nullptr) {
      // Bit 1 of the x86 page-fault error code is set for a write: 6 is reported as a write
      // access, 4 as a read access.
      const bool write = (r[REG_ERR] & 2) != 0;
      fprintf(file, "Access violation (%s) at %0*lX\n", write ? "write access" : "read access", 8,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info->si_addr)));
    }
    fprintf(file, "EAX:%08lX\tEBX:%08lX\tECX:%08lX\tEDX:%08lX\n", static_cast<unsigned long>(r[REG_EAX]),
            static_cast<unsigned long>(r[REG_EBX]), static_cast<unsigned long>(r[REG_ECX]),
            static_cast<unsigned long>(r[REG_EDX]));
    fprintf(file, "ESI:%08lX\tEDI:%08lX\tEBP:%08lX\tESP:%08lX\n", static_cast<unsigned long>(r[REG_ESI]),
            static_cast<unsigned long>(r[REG_EDI]), static_cast<unsigned long>(r[REG_EBP]),
            static_cast<unsigned long>(r[REG_ESP]));
    fprintf(file, "EIP:%08lX\tEFL:%08lX\n", pc, static_cast<unsigned long>(r[REG_EFL]));
    const auto* fp = reinterpret_cast<const FpStateI386*>(uc->uc_mcontext.fpregs);
    // The registers are 16 bits wide in 32-bit slots, so the upper half is cut off. Zeros are
    // printed when the context holds no floating-point state.
    fprintf(file, "FP Control: %08lX\nFP Status:  %08lX\nFP Tag:     %08lX\n",
            static_cast<unsigned long>(fp ? fp->cw & 0xFFFF : 0), static_cast<unsigned long>(fp ? fp->sw & 0xFFFF : 0),
            static_cast<unsigned long>(fp ? fp->tag & 0xFFFF : 0));
    fprintf(file, "\n\nCrashed in %s thread\n\n", threadText);
    fprintf(file, "%s\n", vlBuildInformation);
    // Flushed after each stage because a fault in the next one ends the process by a signal, which
    // discards whatever stdio still holds.
    fflush(file);
    fprintf(file, "\nCurrent byte code: %ld\nPrimitive index: %ld\n",
            static_cast<long>(inVMThread ? getCurrentBytecode() : -2), static_cast<long>(primitiveIndex));
    fflush(file);
    fprintf(file, "\nLoaded plugins:\n");
    for (vlInt i = 0; const char* name = ioListLoadedModule(i); i++) {
      fprintf(file, "\t%s\n", name);
      fflush(file);
    }
    fprintf(file, "\nModule information:\n");
    printModuleInfo(file);
    // The trace and stack printers write only to standard output, hence the redirection into the
    // file. They run again below for standard output itself.
    withStdoutTo(file, printPrimitiveTrace);
    fprintf(file, "\nStack backtrace:\n");
    print_backtrace(file, count, MaxBacktrace, addresses, entries);
    withStdoutTo(file, [&] { printSmalltalkStack(inVMThread, true); });
    fclose(file);
  }
  printPrimitiveTrace();
  printf("\nStack backtrace:\n");
  print_backtrace(stdout, count, MaxBacktrace, addresses, entries);
  printSmalltalkStack(inVMThread, false);
  if (pages != nullptr) reportMinimumUnusedHeadroom();
  fflush(stdout);
}

// The order of the tests matters. Resumed floating-point faults return before the flag is set, so
// they may recur freely, while one raised inside the report is not resumed. A repeat of the same
// signal inside the report does not arrive here: it is blocked, and the kernel ends the process at
// once.
void vorlaneExceptionHandler(int signalNumber, siginfo_t* info, void* context) {
  if (inCrashReport) {
    // A fault inside the report: the default action ends the process when
    // the faulting instruction runs again.
    signal(signalNumber, SIG_DFL);
    return;
  }
  if (vlExceptionFilter(signalNumber, info, context) == -1) return;
  if (vlResumeFloatingPointFault(signalNumber, info, context)) return;
  inCrashReport = 1;
  printCrashDebugInformation(signalNumber, info, context);
  // After the report the process ends by the signal that stopped it.
  // The signal stays blocked until the handler returns, then ends it.
  for (int s : FaultSignals) signal(s, SIG_DFL);
  raise(signalNumber);
}

void vlInstallCrashFilter(void) {
  // Done before the handlers go in, since it opens files and allocates memory, which the fault
  // path should find already finished.
  vlReadCrashSymbols();
  void* stack = mmap(nullptr, AltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // The alternate stack lets a fault from an exhausted stack still be handled. It applies to the
  // calling thread only; without it the handler runs on the stack that was in use.
  if (stack != MAP_FAILED) {
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = AltStackBytes;
    sigaltstack(&ss, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = vorlaneExceptionHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // With an empty mask the other fault signals stay deliverable during the report, which is how a
  // second fault of another kind reaches the re-entry test.
  sigemptyset(&action.sa_mask);
  for (int s : FaultSignals) sigaction(s, &action, nullptr);
}

}  // extern "C"
