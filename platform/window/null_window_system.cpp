// The null window system of headless runs: fixed answers, nothing shown,
// no events. Only the display and window sizes the image sets are kept.
#include "platform/modules/interpreter_proxy.h"
#include "platform/window/window_system.h"

namespace {

// Width and height are shared by the display-mode and window-size calls, so the later of the two
// wins. Both are 0 until one of them is made.
vlInt displayWidth;
vlInt displayHeight;
vlInt displayDepth;

void vlNull_initialize(vlInt) {}
void vlNull_shutdown(void) {}
vlInt vlNull_setCursorARGB(vlInt, vlInt, vlInt, vlInt, vlInt) { return 0; }
vlInt vlNull_forceDisplayUpdate(void) { return 0; }
vlInt vlNull_formPrint(vlInt, vlInt, vlInt, vlInt, double, double, vlInt) { return 0; }
vlInt vlNull_setFullScreen(vlInt) { return 0; }
vlInt vlNull_setCursor(vlInt, vlInt, vlInt) { return 0; }
vlInt vlNull_setCursorWithMask(vlInt, vlInt, vlInt, vlInt) { return 0; }
vlInt vlNull_showDisplay(vlInt, vlInt, vlInt, vlInt, vlInt, vlInt, vlInt, vlInt) { return 0; }
// Accepts any depth, as there is no screen that could refuse one.
vlInt vlNull_hasDisplayDepth(vlInt) { return 1; }
// The new size is stored before the update is requested, so code that asks for the window size
// during the update gets the new values.
vlInt vlNull_setDisplayMode(vlInt width, vlInt height, vlInt depth, vlInt) {
  displayWidth = width;
  displayHeight = height;
  displayDepth = depth;
  vlGetInterpreterProxy()->fullDisplayUpdate();
  return 0;
}
// Answers a string literal, which the caller must neither free nor write to.
const char* vlNull_getWindowLabel(void) { return ""; }
vlInt vlNull_setWindowLabelOfSize(void*, vlInt) { return 0; }
vlInt vlNull_getWindowWidth(void) { return displayWidth; }
vlInt vlNull_getWindowHeight(void) { return displayHeight; }
// Unlike setDisplayMode, this leaves the depth alone and requests no update.
vlInt vlNull_setWindowWidthHeight(vlInt width, vlInt height) {
  displayWidth = width;
  displayHeight = height;
  return 0;
}
vlInt vlNull_isWindowObscured(void) { return 0; }
// Sets just the type; the remaining fields keep what the caller had in them and mean nothing.
vlInt vlNull_getNextEvent(InputEvent* event) {
  event->type = EventTypeNone;
  return 0;
}
vlInt vlNull_getButtonState(void) { return 0; }
vlInt vlNull_getKeystroke(void) { return 0; }
vlInt vlNull_mousePoint(void) { return 0; }
vlInt vlNull_peekKeystroke(void) { return 0; }
vlInt vlNull_processEvents(void) { return 0; }
// 16/9 and 1080 by 1920 (width first, a portrait screen) are what headless
// images have always been told; they stay so.
double vlNull_screenScaleFactor(void) { return 1.7777777777777777; }
// Width in the upper 16 bits, height in the lower: 0x0438 is 1080 and 0x0780 is 1920. Sizes set by
// the image do not change it.
vlInt vlNull_screenSize(void) { return 0x04380780; }
vlInt vlNull_screenDepth(void) { return 32; }
vlInt vlNull_clipboardSize(void) { return 0; }
vlInt vlNull_clipboardReadIntoAt(vlInt, vlInt, vlInt) { return 0; }
vlInt vlNull_clipboardWriteFromAt(vlInt, vlInt, vlInt) { return 0; }
vlInt vlNull_dropInit(void) { return 1; }
vlInt vlNull_dropShutdown(void) { return 1; }
char* vlNull_dropRequestFileName(vlInt) { return nullptr; }
// The answer is an object reference, so no file is expressed by the nil object and not by 0.
vlInt vlNull_dropRequestFileHandle(vlInt) { return vlGetInterpreterProxy()->nilObject(); }

}  // namespace

extern "C" {

// Filled by position, so the order must follow the fields of WindowSystem. Neighbours with the
// same signature, such as vlNull_getButtonState and vlNull_getKeystroke, could be swapped without
// a compile error.
WindowSystem vlNullWindowSystem = {
    "null",
    nullptr,
    vlNull_initialize,
    vlNull_shutdown,
    vlNull_setCursorARGB,
    vlNull_forceDisplayUpdate,
    vlNull_formPrint,
    vlNull_setFullScreen,
    vlNull_setCursor,
    vlNull_setCursorWithMask,
    vlNull_showDisplay,
    vlNull_hasDisplayDepth,
    vlNull_setDisplayMode,
    vlNull_getWindowLabel,
    vlNull_setWindowLabelOfSize,
    vlNull_getWindowWidth,
    vlNull_getWindowHeight,
    vlNull_setWindowWidthHeight,
    vlNull_isWindowObscured,
    vlNull_getNextEvent,
    vlNull_getButtonState,
    vlNull_getKeystroke,
    vlNull_mousePoint,
    vlNull_peekKeystroke,
    vlNull_processEvents,
    vlNull_screenScaleFactor,
    vlNull_screenSize,
    vlNull_screenDepth,
    vlNull_clipboardSize,
    vlNull_clipboardReadIntoAt,
    vlNull_clipboardWriteFromAt,
    vlNull_dropInit,
    vlNull_dropShutdown,
    vlNull_dropRequestFileName,
    vlNull_dropRequestFileHandle,
};

}  // extern "C"
