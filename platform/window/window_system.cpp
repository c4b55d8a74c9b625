// Window-system dispatch: the choice of back end at start-up and the
// forwarders that pass every call to the current record unchanged.
#include "platform/window/window_system.h"

#include "platform/host/platform_stubs.h"
#include "platform/host/wakeup_event.h"
#include "platform/modules/plugin_registry.h"
#include "platform/window/sdl2_internal.h"

extern "C" {

// Picks one back-end record at start-up and sends screen, input, clipboard and drop calls on to
// it. ioInitWindowSystem sets currentWindowSystem, and the forwarders fetch the record through
// ws(), which falls back to the null record while nothing is chosen. Event processing also polls
// asynchronous I/O, and the idle wait chooses its routine by the record's address. The SDL2 back
// end calls some io* functions itself, so control can re-enter here before a forwarder has
// returned.
WindowSystem* vlAllWindowSystems[3] = {&vlNullWindowSystem, &vlSDL2WindowSystem, nullptr};
WindowSystem* currentWindowSystem;

void ioInitWindowSystem(vlInt headless) {
  // The null record that ws() lends out before the choice is not stored here, so earlier io* calls
  // do not settle the choice.
  if (currentWindowSystem) {
    currentWindowSystem->initialize(headless);
    return;
  }
  if (!headless && vlAllWindowSystems[1]) {
    currentWindowSystem = vlAllWindowSystems[1];
    // Registration happens only on the first choice, so initialising again does not add the same
    // table twice.
    if (currentWindowSystem->exports) ioAddInternalPluginPrimitives(currentWindowSystem->exports);
    currentWindowSystem->initialize(0);
    return;
  }
  currentWindowSystem = &vlNullWindowSystem;
  currentWindowSystem->initialize(headless);
}

// Reads the pointer itself rather than ws(), so that "not chosen yet" stays distinct from the null
// window system.
const char* ioWindowSystemName(void) { return currentWindowSystem ? currentWindowSystem->name : nullptr; }

// Before the choice (unit tests, tools that never start a window system) the
// null record answers, so no forwarder ever calls through a null pointer.
static WindowSystem* ws() { return currentWindowSystem ? currentWindowSystem : &vlNullWindowSystem; }

vlInt ioProcessEvents(void) {
  vlInt result = ws()->processEvents();
  // The back end's answer is already held in result, so the poll cannot change what the caller
  // gets.
  aioPoll(0);
  return result;
}

void vlWindowSystemIdleWait(VlEvent* wakeUp, int milliseconds) {
  // The record has no wait operation, hence the test on its address. SDL2 slices the wait to look
  // at its own queue; otherwise only the wake-up event can end the wait early.
  if (currentWindowSystem == &vlSDL2WindowSystem) vlSDL2_idleWait(wakeUp, milliseconds);
  else vlEventWait(wakeUp, milliseconds);
}

vlInt vlSecFileAccessCallback(void*) { return 0; }

vlInt ioSetCursorARGB(vlInt bits, vlInt extentX, vlInt extentY, vlInt offsetX, vlInt offsetY) {
  return ws()->setCursorARGB(bits, extentX, extentY, offsetX, offsetY);
}
vlInt ioForceDisplayUpdate(void) { return ws()->forceDisplayUpdate(); }
vlInt ioFormPrint(vlInt bits, vlInt width, vlInt height, vlInt depth, double hScale, double vScale,
                  vlInt landscapeFlag) {
  return ws()->formPrint(bits, width, height, depth, hScale, vScale, landscapeFlag);
}
vlInt ioSetFullScreen(vlInt fullScreen) { return ws()->setFullScreen(fullScreen); }
vlInt ioSetCursor(vlInt bits, vlInt offsetX, vlInt offsetY) { return ws()->setCursor(bits, offsetX, offsetY); }
vlInt ioSetCursorWithMask(vlInt bits, vlInt mask, vlInt offsetX, vlInt offsetY) {
  return ws()->setCursorWithMask(bits, mask, offsetX, offsetY);
}
// SDL2 ignores left and right and copies whole rows from top up to, but not including, bottom.
vlInt ioShowDisplay(vlInt bits, vlInt width, vlInt height, vlInt depth, vlInt left, vlInt right, vlInt top,
                    vlInt bottom) {
  return ws()->showDisplay(bits, width, height, depth, left, right, top, bottom);
}
vlInt ioHasDisplayDepth(vlInt depth) { return ws()->hasDisplayDepth(depth); }
// Once its window exists, SDL2 answers this by calling ioSetWindowWidthHeight and ioSetFullScreen,
// which come back through ws().
vlInt ioSetDisplayMode(vlInt width, vlInt height, vlInt depth, vlInt fullscreenFlag) {
  return ws()->setDisplayMode(width, height, depth, fullscreenFlag);
}
const char* ioGetWindowLabel(void) { return ws()->getWindowLabel(); }
vlInt ioSetWindowLabelOfSize(void* label, vlInt size) { return ws()->setWindowLabelOfSize(label, size); }
vlInt ioGetWindowWidth(void) { return ws()->getWindowWidth(); }
vlInt ioGetWindowHeight(void) { return ws()->getWindowHeight(); }
vlInt ioSetWindowWidthHeight(vlInt width, vlInt height) { return ws()->setWindowWidthHeight(width, height); }
vlInt ioIsWindowObscured(void) { return ws()->isWindowObscured(); }
vlInt ioGetNextEvent(InputEvent* event) { return ws()->getNextEvent(event); }
// SDL2 processes events first, then packs modifiers above three button bits: modifiers 1 with
// buttons 4 give 1 * 8 + 4 = 12.
vlInt ioGetButtonState(void) { return ws()->getButtonState(); }
vlInt ioGetKeystroke(void) { return ws()->getKeystroke(); }
vlInt ioMousePoint(void) { return ws()->mousePoint(); }
vlInt ioPeekKeystroke(void) { return ws()->peekKeystroke(); }
double ioScreenScaleFactor(void) { return ws()->screenScaleFactor(); }
// SDL2 packs width above height, 16 bits each: 800 by 600 gives 800 * 65536 + 600 = 52429400.
vlInt ioScreenSize(void) { return ws()->screenSize(); }
vlInt ioScreenDepth(void) { return ws()->screenDepth(); }
vlInt clipboardSize(void) { return ws()->clipboardSize(); }
vlInt clipboardReadIntoAt(vlInt count, vlInt address, vlInt start) {
  return ws()->clipboardReadIntoAt(count, address, start);
}
vlInt clipboardWriteFromAt(vlInt count, vlInt address, vlInt start) {
  return ws()->clipboardWriteFromAt(count, address, start);
}
vlInt dropInit(void) { return ws()->dropInit(); }
vlInt dropShutdown(void) { return ws()->dropShutdown(); }
char* dropRequestFileName(vlInt dropIndex) { return ws()->dropRequestFileName(dropIndex); }
vlInt dropRequestFileHandle(vlInt dropIndex) { return ws()->dropRequestFileHandle(dropIndex); }

}  // extern "C"
