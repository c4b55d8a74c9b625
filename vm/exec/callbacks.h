// Callbacks into the image: the nesting of callback entries and, per level,
// what the entry suspended. The collectors treat the suspended processes and
// methods of levels 1 .. jmpDepth as roots.
#pragma once

#include "vm/vltypes.h"

constexpr vlInt MaxCallbackDepth = 32;
constexpr vlInt CallbackLevelSlots = 48;  // indexes 1 .. MaxCallbackDepth are used

extern "C" {

// The current nesting depth, 0 when no callback has been entered.
extern vlInt jmpDepth;
// Per level: the process that was active and newMethod at the entry.
extern vlInt suspendedCallbacks[CallbackLevelSlots];
extern vlInt suspendedMethods[CallbackLevelSlots];

}  // extern "C"
