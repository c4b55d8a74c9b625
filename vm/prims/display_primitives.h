// The display: the Form the image shows, and what the engine itself draws on
// it.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Inverts the display's bit words startIndex .. endIndex (0-based) and shows
// its first row: the heap checks' visible mark.
void reverseDisplayFromto(vlInt startIndex, vlInt endIndex);

}  // extern "C"
