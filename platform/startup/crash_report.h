// The crash filter around the interpreter: floating-point faults are resumed
// with the start-up control words restored; any other fault writes the crash
// report (to the error stream, appended to "crash.dmp" and to standard
// output) and then ends the process by the same signal.
#pragma once

#include <csignal>

extern "C" {

// Reads the module table and symbol map, sets up the alternate signal stack
// and installs the filter on SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP.
void vlInstallCrashFilter(void);

// The signal handler (SA_SIGINFO). A fault inside the report restores the
// default action, so that the fault ends the process instead of looping.
void vorlaneExceptionHandler(int signalNumber, siginfo_t* info, void* context);

// A hook consulted first: -1 would resume. It answers 1.
int vlExceptionFilter(int signalNumber, siginfo_t* info, void* context);

// Writes the report for the fault described.
void printCrashDebugInformation(int signalNumber, siginfo_t* info, void* context);

// The exception code the report prints for a fault (the codes of the
// design: C0000005 access violation, C0000094 integer divide, ...).
unsigned long vlExceptionCodeFor(int signalNumber, int code);

// Whether the fault is a resumable floating-point exception; if so, restores
// the x87 control word (53-bit, round to nearest, all masked) and the SSE
// masks in the saved context, clears the pending flags, and answers 1.
int vlResumeFloatingPointFault(int signalNumber, siginfo_t* info, void* context);

}  // extern "C"
