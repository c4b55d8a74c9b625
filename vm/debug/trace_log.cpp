// Storage of the trace logs and their switch word.
#include "vm/debug/trace_log.h"

extern "C" {
vlInt traceFlags = TracePrimitives;
vlInt traceLog[TraceLogWords];
vlInt traceLogIndex = 0;
vlInt primTraceLog[PrimTraceLogEntries];
uint8_t primTraceLogIndex = 0;
}
