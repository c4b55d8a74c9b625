// The interpreter's entry points and execution registers.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Primitive failure code; 0 while no failure is set.
extern vlInt primFailCode;

// Called once at start-up; there is nothing to set up.
void initGlobalStructure(void);

// Runs the image; the first call starts the system and never returns.
vlInt interpret(void);

}  // extern "C"
