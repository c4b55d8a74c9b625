// Diagnostic printers of objects, for the heap checks and a native debugger.
// They write to standard output and only read the heap.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// One line describing an object, beginning with its address.
void shortPrintOop(vlInt oop);

}  // extern "C"
