// The display: the Form the image shows (special object 14), how rectangles
// of it reach the window system, and what the engine itself draws on it.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// While 1, display updates asked for through the interpreter proxy are
// skipped; primitive 127 still shows its rectangle.
extern vlInt deferDisplayUpdates;

// Shows the clipped rectangle of aForm when aForm is the display; any other
// Form is ignored. A malformed display fails with 1 and shows nothing.
void displayBitsOfLeftTopRightBottom(vlInt aForm, vlInt l, vlInt t, vlInt r, vlInt b);

// The proxy's display update: nothing while updates are deferred. Answers 0.
vlInt showDisplayBitsLeftTopRightBottom(vlInt aForm, vlInt l, vlInt t, vlInt r, vlInt b);

// Shows the whole display and forces it to the screen. Answers 0.
vlInt fullDisplayUpdate(void);

// Inverts the display's bit words startIndex .. endIndex (0-based) and shows
// its first row: the heap checks' visible mark. primFailCode is kept.
void reverseDisplayFromto(vlInt startIndex, vlInt endIndex);

// Told that a module was unloaded: "SurfacePlugin" drops the cached binding.
void moduleUnloaded(const char* moduleName);

}  // extern "C"
