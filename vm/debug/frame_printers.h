// Diagnostic printers of frames, for the heap checks and a native debugger.
// They write to standard output.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// One line naming a frame slot: the label, the frame and the slot's address.
void printFrameThingandFrameat(const char* text, char* fp, char* address);

}  // extern "C"
