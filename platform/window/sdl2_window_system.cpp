// The SDL2 window system: one window with a renderer and a streaming texture
// that holds the image's 32-bit display Form, created lazily at the first
// display update or display-mode request; cursor, clipboard, screen and
// drop operations. Events and their rings live in sdl2_events.cpp.
//
// A display update copies only the rows it names into a texture that lives
// between updates; the texture is recreated only when the Form's size
// changes, the window never.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "platform/host/messages.h"
#include "platform/host/wakeup_event.h"
#include "platform/modules/interpreter_proxy.h"
#include "platform/window/sdl2_internal.h"
#include "vm/image/image_loader.h"

extern "C" {

SDL_Window* window;
Uint32 windowID;
SDL_Renderer* windowRenderer;
SDL_Texture* windowTexture;
int windowTextureWidth;
int windowTextureHeight;
SDL_Cursor* currentCursor;
char droppedFileName[260];
int mousePositionX;
int mousePositionY;
int buttonState;
int modifiersState;

}  // extern "C"

namespace {

constexpr Uint32 InitVideoWithoutParachute = 0x100020;  // SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE
constexpr Uint32 WindowFlags = 0x2024;                  // shown, resizable, high-DPI aware
constexpr Uint32 FullScreenWindowFlags = 0x3025;        // and full screen at desktop resolution

// Message boxes while SDL is up: a box with one OK button. Questions need
// buttons a simple box lacks; they fall back to the text on standard error
// and the default answer.
int showSimpleBox(int type, const char* caption, const char* text) {
  if ((type & VL_MB_BUTTONS_MASK) != VL_MB_OK) return 0;
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if ((type & 0xF0) == VL_MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
  else if ((type & 0xF0) == VL_MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
  return SDL_ShowSimpleMessageBox(flags, caption, text, window) == 0 ? VL_IDOK : 0;
}

void createWindow(int width, int height, bool fullScreen) {
  if (window) return;
  modifiersState = vlSDL2_modifiersFrom(static_cast<Uint16>(SDL_GetModState()));
  window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                            fullScreen ? FullScreenWindowFlags : WindowFlags);
  if (!window) return;
  if (!fullScreen) {
    int x, y, w, h;
    SDL_Rect bounds;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    if (SDL_GetDisplayBounds(0, &bounds) == 0 && (x + w >= bounds.w || y + h >= bounds.h)) {
      SDL_MaximizeWindow(window);
    }
  }
  windowID = SDL_GetWindowID(window);
  windowRenderer = SDL_CreateRenderer(window, 0, 0);
  // Driver 0 is often OpenGL, which a machine without GL (a virtual frame
  // buffer, a remote session) cannot give; any renderer SDL has then serves.
  if (!windowRenderer) windowRenderer = SDL_CreateRenderer(window, -1, 0);
}

void presentTexture() {
  if (!window || !windowRenderer) return;
  SDL_SetRenderDrawColor(windowRenderer, 0, 0, 0, 255);
  SDL_RenderClear(windowRenderer);
  if (windowTexture) SDL_RenderCopy(windowRenderer, windowTexture, nullptr, nullptr);
  SDL_RenderPresent(windowRenderer);
}

void* addressOf(vlInt address) { return reinterpret_cast<void*>(static_cast<uvlIntptr_t>(address)); }

}  // namespace

extern "C" {

void vlSDL2_initialize(vlInt) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Without a Wayland display named, probing for one only prints the
  // compositor library's complaint; X11 is asked for instead. An explicit
  // SDL_VIDEODRIVER still wins.
  if (!getenv("WAYLAND_DISPLAY") && !getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_Init(InitVideoWithoutParachute) == 0) vlSetMessageBoxShower(showSimpleBox);
}

void vlSDL2_shutdown(void) {
  vlSetMessageBoxShower(nullptr);
  SDL_Quit();
}

vlInt vlSDL2_setCursorARGB(vlInt, vlInt, vlInt, vlInt, vlInt) { return 0; }

vlInt vlSDL2_forceDisplayUpdate(void) {
  presentTexture();
  return 0;
}

vlInt vlSDL2_formPrint(vlInt, vlInt, vlInt, vlInt, double, double, vlInt) { return 0; }
vlInt vlSDL2_setFullScreen(vlInt) { return 0; }
vlInt vlSDL2_setCursor(vlInt, vlInt, vlInt) { return 0; }

vlInt vlSDL2_setCursorWithMask(vlInt cursorBits, vlInt maskBits, vlInt offsetX, vlInt offsetY) {
  if (!cursorBits) return 0;
  if (!maskBits) maskBits = cursorBits;
  const uint32_t* rows = static_cast<const uint32_t*>(addressOf(cursorBits));
  const uint32_t* maskRows = static_cast<const uint32_t*>(addressOf(maskBits));
  Uint8 data[32], mask[32];
  for (int i = 0; i < 16; i++) {
    data[2 * i] = static_cast<Uint8>(rows[i] >> 24);
    data[2 * i + 1] = static_cast<Uint8>(rows[i] >> 16);
    mask[2 * i] = static_cast<Uint8>(maskRows[i] >> 24);
    mask[2 * i + 1] = static_cast<Uint8>(maskRows[i] >> 16);
  }
  SDL_Cursor* cursor = SDL_CreateCursor(data, mask, 16, 16, -offsetX, -offsetY);
  if (!cursor) return 0;
  SDL_SetCursor(cursor);
  if (currentCursor) SDL_FreeCursor(currentCursor);
  currentCursor = cursor;
  return 0;
}

// The rows are copied as 4 x width bytes each: a Form of any other depth
// holds fewer bytes than that, so it is not shown (only 32 is offered).
vlInt vlSDL2_showDisplay(vlInt bits, vlInt width, vlInt height, vlInt depth, vlInt, vlInt, vlInt top,
                         vlInt bottom) {
  if (width <= 0 || height <= 0 || !bits || depth != 32) return 0;
  createWindow(width, height, false);
  if (windowTexture && windowTextureWidth == width && windowTextureHeight == height) {
    top = std::max<vlInt>(top, 0);
    bottom = std::min<vlInt>(bottom, height);
  } else {
    if (windowTexture) SDL_DestroyTexture(windowTexture);
    windowTexture = nullptr;
    if (!windowRenderer) return 0;
    windowTexture = SDL_CreateTexture(windowRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      width, height);
    if (!windowTexture) return 0;
    windowTextureWidth = width;
    windowTextureHeight = height;
    top = 0;
    bottom = height;
  }
  void* pixels;
  int pitch;
  if (SDL_LockTexture(windowTexture, nullptr, &pixels, &pitch) != 0) return 0;
  if (bottom > top) {
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    const char* source = static_cast<const char*>(addressOf(bits)) + rowBytes * top;
    char* destination = static_cast<char*>(pixels) + static_cast<size_t>(pitch) * top;
    if (static_cast<size_t>(pitch) == rowBytes) {
      std::memcpy(destination, source, rowBytes * (bottom - top));
    } else {
      size_t copied = std::min(static_cast<size_t>(pitch), rowBytes);
      for (vlInt row = top; row < bottom; row++, source += rowBytes, destination += pitch) {
        std::memcpy(destination, source, copied);
      }
    }
  }
  SDL_UnlockTexture(windowTexture);
  presentTexture();
  return 0;
}

vlInt vlSDL2_hasDisplayDepth(vlInt depth) { return depth == 32; }

vlInt vlSDL2_setDisplayMode(vlInt width, vlInt height, vlInt, vlInt fullScreen) {
  if (!window) {
    createWindow(width, height, fullScreen != 0);
  } else {
    ioSetWindowWidthHeight(width, height);
    ioSetFullScreen(fullScreen);
  }
  return 0;
}

const char* vlSDL2_getWindowLabel(void) { return window ? SDL_GetWindowTitle(window) : ""; }

vlInt vlSDL2_setWindowLabelOfSize(void* label, vlInt size) {
  if (size < 0 || !window) return 0;
  char* title = static_cast<char*>(SDL_malloc(static_cast<size_t>(size) + 1));
  if (!title) return 0;
  std::memcpy(title, label, static_cast<size_t>(size));
  title[size] = 0;
  SDL_SetWindowTitle(window, title);
  SDL_free(title);
  return 0;
}

vlInt vlSDL2_getWindowWidth(void) {
  int w = 0, h = 0;
  if (windowRenderer) SDL_GetRendererOutputSize(windowRenderer, &w, &h);
  return w;
}

vlInt vlSDL2_getWindowHeight(void) {
  int w = 0, h = 0;
  if (windowRenderer) SDL_GetRendererOutputSize(windowRenderer, &w, &h);
  return h;
}

vlInt vlSDL2_setWindowWidthHeight(vlInt width, vlInt height) {
  if (window) SDL_SetWindowSize(window, width, height);
  return 0;
}

vlInt vlSDL2_isWindowObscured(void) { return 0; }

vlInt vlSDL2_getButtonState(void) {
  ioProcessEvents();
  return modifiersState * 8 + buttonState;
}

vlInt vlSDL2_getKeystroke(void) { return 0; }

vlInt vlSDL2_mousePoint(void) {
  ioProcessEvents();
  return mousePositionX * 65536 + mousePositionY;
}

vlInt vlSDL2_peekKeystroke(void) { return 0; }
double vlSDL2_screenScaleFactor(void) { return 1.0; }

vlInt vlSDL2_screenSize(void) {
  if (!windowRenderer) return static_cast<vlInt>(savedWindowSize);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(windowRenderer, &w, &h);
  return static_cast<vlInt>((static_cast<uvlInt>(w) << 16) | (static_cast<uvlInt>(h) & 0xFFFF));
}

vlInt vlSDL2_screenDepth(void) { return 32; }

vlInt vlSDL2_clipboardSize(void) {
  if (!SDL_HasClipboardText()) return 0;
  char* text = SDL_GetClipboardText();
  vlInt size = text ? static_cast<vlInt>(std::strlen(text)) : 0;
  SDL_free(text);
  return size;
}

// Answers the bytes really copied: the text may have shrunk since the image
// asked for its size, and the rest of the destination is left as it was.
vlInt vlSDL2_clipboardReadIntoAt(vlInt count, vlInt address, vlInt start) {
  if (count <= 0) return 0;
  char* text = SDL_GetClipboardText();
  size_t length = text ? std::strlen(text) : 0;
  size_t copied = std::min(length, static_cast<size_t>(count));
  if (copied) std::memcpy(static_cast<char*>(addressOf(address)) + start, text, copied);
  SDL_free(text);
  return static_cast<vlInt>(copied);
}

vlInt vlSDL2_clipboardWriteFromAt(vlInt count, vlInt address, vlInt start) {
  if (count < 0) return 0;
  char* text = static_cast<char*>(SDL_malloc(static_cast<size_t>(count) + 1));
  if (!text) return 0;
  std::memcpy(text, static_cast<const char*>(addressOf(address)) + start, static_cast<size_t>(count));
  text[count] = 0;
  SDL_SetClipboardText(text);
  SDL_free(text);
  return 0;
}

vlInt vlSDL2_dropInit(void) { return 1; }
vlInt vlSDL2_dropShutdown(void) { return 1; }

char* vlSDL2_dropRequestFileName(vlInt dropIndex) { return dropIndex == 1 ? droppedFileName : nullptr; }

// The handle is a FilePlugin file record in a new 24-byte ByteArray. The
// file plug-in is linked into the program; its two entry points are found by
// their plain names so that a build without it answers nil.
vlInt vlSDL2_dropRequestFileHandle(vlInt dropIndex) {
  VirtualMachine* vm = vlGetInterpreterProxy();
  if (dropIndex != 1 || droppedFileName[0] == 0) return vm->nilObject();
  using FileValueOf = void* (*)(vlInt);
  using FileOpen = vlInt (*)(void*, char*, vlInt, vlInt);
  auto fileValueOf = reinterpret_cast<FileValueOf>(dlsym(RTLD_DEFAULT, "fileValueOf"));
  auto fileOpen = reinterpret_cast<FileOpen>(dlsym(RTLD_DEFAULT, "vlFileOpen"));
  if (!fileValueOf || !fileOpen) return vm->nilObject();
  vlInt handle = vm->instantiateClassindexableSize(vm->classByteArray(), 24);
  if (!handle) return vm->nilObject();
  void* record = fileValueOf(handle);
  if (!record) return vm->nilObject();
  fileOpen(record, droppedFileName, static_cast<vlInt>(std::strlen(droppedFileName)), 0);
  return handle;
}

void vlSDL2_idleWait(VlEvent* wakeUp, int milliseconds) {
  // SDL has no descriptor to wait on beside the wake-up event: the wait is
  // cut into short slices with a look at SDL's queue between them.
  for (int waited = 0;;) {
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
    if (waited >= milliseconds) return;
    int slice = std::min(milliseconds - waited, 5);
    if (vlEventWait(wakeUp, slice)) return;
    waited += slice;
  }
}

WindowSystem vlSDL2WindowSystem = {
    "sdl2",
    sdl2_exports,
    vlSDL2_initialize,
    vlSDL2_shutdown,
    vlSDL2_setCursorARGB,
    vlSDL2_forceDisplayUpdate,
    vlSDL2_formPrint,
    vlSDL2_setFullScreen,
    vlSDL2_setCursor,
    vlSDL2_setCursorWithMask,
    vlSDL2_showDisplay,
    vlSDL2_hasDisplayDepth,
    vlSDL2_setDisplayMode,
    vlSDL2_getWindowLabel,
    vlSDL2_setWindowLabelOfSize,
    vlSDL2_getWindowWidth,
    vlSDL2_getWindowHeight,
    vlSDL2_setWindowWidthHeight,
    vlSDL2_isWindowObscured,
    vlSDL2_getNextEvent,
    vlSDL2_getButtonState,
    vlSDL2_getKeystroke,
    vlSDL2_mousePoint,
    vlSDL2_peekKeystroke,
    vlSDL2_processEvents,
    vlSDL2_screenScaleFactor,
    vlSDL2_screenSize,
    vlSDL2_screenDepth,
    vlSDL2_clipboardSize,
    vlSDL2_clipboardReadIntoAt,
    vlSDL2_clipboardWriteFromAt,
    vlSDL2_dropInit,
    vlSDL2_dropShutdown,
    vlSDL2_dropRequestFileName,
    vlSDL2_dropRequestFileHandle,
};

}  // extern "C"
