// Window-system dispatch: the choice between the SDL2 window system and the
// null one, and the forwarders the core calls.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Chooses the window system: "null" when headless, else "sdl2". A second
// call keeps the first choice.
void ioInitWindowSystem(vlInt headless);

// The chosen window system's name, or null before the choice.
const char* ioWindowSystemName(void);

// Processes pending window-system events, then polls asynchronous I/O.
vlInt ioProcessEvents(void);

}  // extern "C"
