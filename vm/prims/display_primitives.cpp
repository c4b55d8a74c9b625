// The display in its least form: nothing makes a Form the display yet, so
// there is nothing to invert. The display primitives come with the display.
#include "vm/prims/display_primitives.h"

extern "C" {

void reverseDisplayFromto(vlInt /*startIndex*/, vlInt /*endIndex*/) {}

}  // extern "C"
