// State shared by the SDL2 window system's two halves: the window and its
// texture (sdl2_window_system.cpp) and the event translation with its rings
// (sdl2_events.cpp). All of it belongs to the VM thread.
#pragma once

#include <SDL.h>

#include "platform/window/window_system.h"

extern "C" {

extern SDL_Window* window;
extern Uint32 windowID;
extern SDL_Renderer* windowRenderer;
extern SDL_Texture* windowTexture;
extern int windowTextureWidth;
extern int windowTextureHeight;
extern SDL_Cursor* currentCursor;
extern char droppedFileName[260];
extern int mousePositionX;
extern int mousePositionY;
extern int buttonState;
extern int modifiersState;

extern ExportEntry sdl2_exports[];

// Image modifier bits (shift 1, control 2, alt 4, GUI 8) of SDL's bits.
int vlSDL2_modifiersFrom(Uint16 sdlModifiers);

vlInt vlSDL2_processEvents(void);
vlInt vlSDL2_getNextEvent(InputEvent* event);

// Waits up to the given milliseconds for the wake-up event or an SDL event.
void vlSDL2_idleWait(VlEvent* wakeUp, int milliseconds);

}  // extern "C"
