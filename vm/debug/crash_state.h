// What the crash report reads of the engine's state: the primitive index of
// the method being run, read only when that method can be read.
#pragma once

#include "vm/vltypes.h"

extern "C" {
// methodPrimitiveIndex of newMethod, or -1 when newMethod is not a method.
vlInt crashReportPrimitiveIndex(void);
}
