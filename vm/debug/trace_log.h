// The two circular trace logs and the switches that select what they record:
// the trace log (sends, closure creations, stack overflows, ...) and the
// primitive trace log (the selector of every primitive called, and markers).
// Recording is a test of traceFlags and a few stores; nothing allocates.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

// traceFlags bits.
constexpr vlInt TracePrintSends = 0x01;        // print each traced send as it is recorded
constexpr vlInt TraceLogSends = 0x02;          // interpreter sends and closure creations
constexpr vlInt TraceLogMachineBlocks = 0x04;  // machine-code block activations
constexpr vlInt TracePrimitives = 0x08;        // the primitive trace log (on at start)
constexpr vlInt TraceLogSwitchesAndGCs = 0x10; // process switches, collections, compactions
constexpr vlInt TraceLogStackOverflows = 0x20;
// With TraceLogSends: methods compiled while both are set record each entry
// into their machine code, the sends that reach them from machine code.
constexpr vlInt TraceMachineCodeSends = 0x100;

// Trace-log sources and kinds.
constexpr vlInt TraceSourceMachineCode = 1;
constexpr vlInt TraceSourceInterpreter = 2;
constexpr vlInt TraceBlockActivation = 5;
constexpr vlInt TraceBlockCreation = 7;
constexpr vlInt TraceStackOverflow = 27;

constexpr vlInt TraceLogWords = 256 * 3;
constexpr vlInt PrimTraceLogEntries = 256;

extern "C" {

extern vlInt traceFlags;                     // initially 8
extern vlInt traceLog[TraceLogWords];        // entries of (first, second, source)
extern vlInt traceLogIndex;                  // word index of the next entry, a multiple of 3
extern vlInt primTraceLog[PrimTraceLogEntries];
extern uint8_t primTraceLogIndex;            // wraps from 255 to 0 by byte arithmetic

extern const char* breakSelector;            // the JIT's compilation breakpoint, set from a debugger
extern vlInt breakSelectorLength;            // 0xC0000000 when there is none

inline void addToTraceLog(vlInt first, vlInt second, vlInt source) {
  traceLog[traceLogIndex] = first;
  traceLog[traceLogIndex + 1] = second;
  traceLog[traceLogIndex + 2] = source;
  traceLogIndex = (traceLogIndex + 3) % TraceLogWords;
}

inline void addToPrimTraceLog(vlInt entry) { primTraceLog[primTraceLogIndex++] = entry; }

// Printers (standard output). The logs print oldest entry first.
void dumpTraceLog(void);
void printLogEntryAt(vlInt wordIndex);
void dumpPrimTraceLog(void);
void printPrimLogEntryAt(vlInt index);
void clearTraceLog(void);
// For generated code that records primitive calls itself.
void* primTraceLogAddress(void);
void* primTraceLogIndexAddress(void);
// With TracePrintSends: the activation a traced send reaches, and a newline;
// a block of homeMethod activated in machine code, and a newline.
void printTracedSend(vlInt classOop, vlInt selector);
void printTracedBlockActivation(vlInt homeMethod);

}  // extern "C"
