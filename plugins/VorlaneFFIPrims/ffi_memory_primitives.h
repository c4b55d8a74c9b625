// VorlaneFFIPrims' native memory, memory access, last-error and
// manual-surface primitives, as the module's export table lists them.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Native memory, memory access and the last error (ffi_memory_primitives.cpp).
void primitiveFFIAllocate(void);
void primitiveFFIFree(void);
void primitiveFFIIntegerAt(void);
void primitiveFFIIntegerAtPut(void);
void primitiveFFIFloatAt(void);
void primitiveFFIFloatAtPut(void);
void primitiveFFIDoubleAt(void);
void primitiveFFIDoubleAtPut(void);
void primitiveFFIGetLastError(void);
// Manual drawing surfaces over allocated blocks (ffi_memory_primitives.cpp).
void primitiveCreateManualSurface(void);
void primitiveDestroyManualSurface(void);
void primitiveSetManualSurfacePointer(void);

}  // extern "C"
