// Naming native addresses for the crash report: the module table (the
// program, its libraries and the code zone) and the program's symbol map,
// both read into memory at start-up so that the fault handler only looks up.
#pragma once

#include <cstdio>

#include "vm/vltypes.h"

struct SymbolicBacktraceEntry {
  const char* moduleName;    // null when no module holds the address
  const char* functionName;  // null when unnamed
  vlInt functionObject;      // a selector from the heap when non-zero
  uvlInt offset;             // from the function, else from the module base
};

extern "C" {

// Builds the module table and reads the symbol map beside the program.
void vlReadCrashSymbols(void);

// The frame walk: return addresses from the frame-pointer chain at fp,
// at most max, bounded by the thread's stack.
int backtrace_from_fp(void* fp, void** addresses, int max);
// Names each address; answers count.
int symbolic_backtrace(int count, void** addresses, SymbolicBacktraceEntry* entries);
// Item "Stack backtrace": one line per frame, "\t...\n" when cut at max.
void print_backtrace(FILE* stream, int count, int max, void** addresses, SymbolicBacktraceEntry* entries);
// Item "Module information": base, end and path of every module.
void printModuleInfo(FILE* stream);

}  // extern "C"
