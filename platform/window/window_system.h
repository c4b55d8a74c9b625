// Window-system dispatch: the WindowSystem record every screen, keyboard,
// mouse, clipboard and drop request goes through, the two back ends' records
// and the io* forwarders the core calls.
//
// The record is chosen once at start-up (ioInitWindowSystem) and stays
// current until exit; every forwarder passes its arguments unchanged to the
// current record. Only the VM thread calls any of this.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

struct ExportEntry;
struct VlEvent;

// One input event as the image reads it: {type, timeStamp, six words by type}.
// Only type 6 (never made here) carries object references.
struct InputEvent {
  int32_t type;
  int32_t timeStamp;
  int32_t words[6];
};
static_assert(sizeof(InputEvent) == 8 * 4);

constexpr int32_t EventTypeNone = 0;
constexpr int32_t EventTypeMouse = 1;
constexpr int32_t EventTypeKeyboard = 2;
constexpr int32_t EventTypeDragDropFiles = 3;
constexpr int32_t EventTypeWindow = 5;
constexpr int32_t EventTypeComplex = 6;

// The record's members in their fixed order: 2 words of identity, then 33
// operations. The layout is the back ends' contract and stays 35 words.
struct WindowSystem {
  const char* name;
  ExportEntry* exports;
  void (*initialize)(vlInt headless);
  void (*shutdown)(void);
  vlInt (*setCursorARGB)(vlInt cursorBitsIndex, vlInt extentX, vlInt extentY, vlInt offsetX, vlInt offsetY);
  vlInt (*forceDisplayUpdate)(void);
  vlInt (*formPrint)(vlInt bitsAddress, vlInt width, vlInt height, vlInt depth, double hScale, double vScale,
                     vlInt landscapeFlag);
  vlInt (*setFullScreen)(vlInt fullScreen);
  vlInt (*setCursor)(vlInt cursorBitsIndex, vlInt offsetX, vlInt offsetY);
  vlInt (*setCursorWithMask)(vlInt cursorBitsIndex, vlInt cursorMaskIndex, vlInt offsetX, vlInt offsetY);
  vlInt (*showDisplay)(vlInt dispBitsIndex, vlInt width, vlInt height, vlInt depth, vlInt affectedL,
                       vlInt affectedR, vlInt affectedT, vlInt affectedB);
  vlInt (*hasDisplayDepth)(vlInt depth);
  vlInt (*setDisplayMode)(vlInt width, vlInt height, vlInt depth, vlInt fullscreenFlag);
  const char* (*getWindowLabel)(void);
  vlInt (*setWindowLabelOfSize)(void* labelAddress, vlInt labelSize);
  vlInt (*getWindowWidth)(void);
  vlInt (*getWindowHeight)(void);
  vlInt (*setWindowWidthHeight)(vlInt width, vlInt height);
  vlInt (*isWindowObscured)(void);
  vlInt (*getNextEvent)(InputEvent* event);
  vlInt (*getButtonState)(void);
  vlInt (*getKeystroke)(void);
  vlInt (*mousePoint)(void);
  vlInt (*peekKeystroke)(void);
  vlInt (*processEvents)(void);
  double (*screenScaleFactor)(void);
  vlInt (*screenSize)(void);
  vlInt (*screenDepth)(void);
  vlInt (*clipboardSize)(void);
  vlInt (*clipboardReadIntoAt)(vlInt count, vlInt byteArrayIndex, vlInt startIndex);
  vlInt (*clipboardWriteFromAt)(vlInt count, vlInt byteArrayIndex, vlInt startIndex);
  vlInt (*dropInit)(void);
  vlInt (*dropShutdown)(void);
  char* (*dropRequestFileName)(vlInt dropIndex);
  vlInt (*dropRequestFileHandle)(vlInt dropIndex);
};
static_assert(sizeof(WindowSystem) == 35 * 4, "WindowSystem: a name, an export table and 33 operations");

extern "C" {

extern WindowSystem vlNullWindowSystem;
extern WindowSystem vlSDL2WindowSystem;
// {null, SDL2, null}: entry 1 is the windowed back end.
extern WindowSystem* vlAllWindowSystems[3];
extern WindowSystem* currentWindowSystem;

// Chooses the window system (null when headless, else SDL2, whose export
// table becomes the last registered table) and initialises it. A second call
// keeps the first choice and only initialises it again.
void ioInitWindowSystem(vlInt headless);

// The chosen window system's name, or null before the choice.
const char* ioWindowSystemName(void);

// Processes pending window-system events, then polls asynchronous I/O;
// answers what the window system's processEvents answered.
vlInt ioProcessEvents(void);

// The idle wait: up to the given milliseconds for the wake-up event, or with
// SDL2 also for a window event. Answers nothing; the caller then processes
// events.
void vlWindowSystemIdleWait(VlEvent* wakeUp, int milliseconds);

// The file-access hook of dropped files: always 0.
vlInt vlSecFileAccessCallback(void* callback);

vlInt ioSetCursorARGB(vlInt cursorBitsIndex, vlInt extentX, vlInt extentY, vlInt offsetX, vlInt offsetY);
vlInt ioForceDisplayUpdate(void);
vlInt ioFormPrint(vlInt bitsAddress, vlInt width, vlInt height, vlInt depth, double hScale, double vScale,
                  vlInt landscapeFlag);
vlInt ioSetFullScreen(vlInt fullScreen);
vlInt ioSetCursor(vlInt cursorBitsIndex, vlInt offsetX, vlInt offsetY);
vlInt ioSetCursorWithMask(vlInt cursorBitsIndex, vlInt cursorMaskIndex, vlInt offsetX, vlInt offsetY);
vlInt ioShowDisplay(vlInt dispBitsIndex, vlInt width, vlInt height, vlInt depth, vlInt affectedL, vlInt affectedR,
                    vlInt affectedT, vlInt affectedB);
vlInt ioHasDisplayDepth(vlInt depth);
vlInt ioSetDisplayMode(vlInt width, vlInt height, vlInt depth, vlInt fullscreenFlag);
const char* ioGetWindowLabel(void);
vlInt ioSetWindowLabelOfSize(void* labelAddress, vlInt labelSize);
vlInt ioGetWindowWidth(void);
vlInt ioGetWindowHeight(void);
vlInt ioSetWindowWidthHeight(vlInt width, vlInt height);
vlInt ioIsWindowObscured(void);
vlInt ioGetNextEvent(InputEvent* event);
vlInt ioGetButtonState(void);
vlInt ioGetKeystroke(void);
vlInt ioMousePoint(void);
vlInt ioPeekKeystroke(void);
double ioScreenScaleFactor(void);
vlInt ioScreenSize(void);
vlInt ioScreenDepth(void);
vlInt clipboardSize(void);
vlInt clipboardReadIntoAt(vlInt count, vlInt byteArrayIndex, vlInt startIndex);
vlInt clipboardWriteFromAt(vlInt count, vlInt byteArrayIndex, vlInt startIndex);
vlInt dropInit(void);
vlInt dropShutdown(void);
char* dropRequestFileName(vlInt dropIndex);
vlInt dropRequestFileHandle(vlInt dropIndex);

// The image's input semaphore (an external semaphore index). A non-zero
// index is kept and answers 1; 0 is refused and answers 0, and the primitive
// that asked fails.
vlInt ioSetInputSemaphore(vlInt semaIndex);
// Signals the input semaphore when one is set.
void ioSignalInputEvent(void);

}  // extern "C"
