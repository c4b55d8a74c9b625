// The code zone's set-up: the first part of the heap allocation becomes
// executable and the native stack and frame pointers of the interpreter's
// outermost activation are captured once. The compiler generates its
// trampolines and PIC prototypes here when it exists.
#include "jit/jexit.h"
#include "platform/host/messages.h"
#include "platform/host/os_memory.h"

namespace {
uvlIntptr_t codeZoneStart;
uvlIntptr_t codeZoneEnd;
}  // namespace

extern "C" void initializeCodeZoneFromupTo(uvlIntptr_t start, uvlIntptr_t end) {
  codeZoneStart = start;
  codeZoneEnd = end;
  // Machine code cannot run without it: refusing to go on is the only safe answer.
  if (start < end && !vlMakeMemoryExecutableFromTo((uvlInt)start, (uvlInt)end))
    vlError("Failed to make the code zone executable");
  jeCaptureCStackPointers();
}

