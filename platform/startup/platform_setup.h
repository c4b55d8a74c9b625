// Process-wide platform set-up and the services around it: the floating-point
// control words, the wake-up event and the idle wait, the exit call, the
// signal-handler headroom of stack pages and the frame-pointer test.
#pragma once

#include "vm/vltypes.h"

struct VlEvent;

// x87 control word: every exception masked, 53-bit precision, round to
// nearest. The crash handler restores it after a floating-point fault.
constexpr unsigned short VL_X87_CONTROL_WORD = 0x027F;
// SSE control and status: every exception masked, round to nearest, no
// flush-to-zero, no denormals-are-zero.
constexpr unsigned VL_MXCSR = 0x1F80;

extern "C" {

// Manual-reset event on which the idle wait sleeps; other threads set it to
// wake the VM thread (external semaphore signals).
extern VlEvent* vmWakeUpEvent;

void ioInitPlatformSpecific(void);

// Sets the x87 control word and MXCSR to the values above.
void vlSetFloatingPointControl(void);

// Waits for the wake-up event at most microseconds / 1000 milliseconds (a
// negative time does not wait), then processes events. Answers the argument.
vlInt ioRelinquishProcessorForMicroseconds(vlInt microseconds);

[[noreturn]] void ioExitWithErrorCode(int status);

// Bytes a signal handler needs below the stack pointer, measured once.
int osJexStackPageHeadroom(void);

// Whether native code keeps a frame pointer: captures the native stack and
// frame pointers and answers whether the frame pointer lies between the new
// stack pointer and the one captured before.
bool isCFramePointerInUse(void);

}  // extern "C"
