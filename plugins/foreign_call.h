// Calling native code from the foreign-call modules: one routine that copies
// a block of stacked arguments onto the native stack, 16-byte aligned, calls
// the function there and hands back what it left in EAX:EDX and, when asked,
// on the floating-point unit. The stack pointer is restored from the frame,
// so a callee that removes its own arguments (stdcall, or a structure result's
// hidden pointer) leaves the caller's stack as it found it.
#pragma once

#include <cstdint>

extern "C" {

struct ForeignCallResult {
  uint32_t eax;
  uint32_t edx;
  double floatingPoint;  // ST(0) as a double, filled only for a floating-point result
};

// byteCount need not be a multiple of 4; the caller bounds it (it is copied
// onto the native stack). With floatResult non-zero the callee must leave a
// value on the floating-point unit (a float or double result), which is popped.
void callForeignFunction(const void* function, const void* arguments, uint32_t byteCount, uint32_t floatResult,
                         ForeignCallResult* result);

}  // extern "C"
