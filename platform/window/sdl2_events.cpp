// SDL2 events: the VM window's SDL events become InputEvent records in one
// ring, every other event goes whole into a second (raw) ring; the input
// semaphores are signalled once per pass; the back end's three named
// primitives read the raw ring.
//
// Each ring has 256 slots and holds at most 255 entries: adding at a full
// ring drops its oldest entry, except that a mouse-motion event arriving at a
// full event ring is dropped itself (the newest motion says no more than the
// position that button and key events carry anyway).
#include <cstring>

#include "platform/host/external_semaphores.h"
#include "platform/host/text_encoding.h"
#include "platform/modules/interpreter_proxy.h"
#include "platform/modules/plugin_registry.h"
#include "platform/window/sdl2_internal.h"

namespace {

constexpr int RingSlots = 256;
constexpr int RawEventBytes = 56;
static_assert(sizeof(SDL_Event) == RawEventBytes, "a raw event is a whole SDL event");

struct EventRing {
  int readIndex;
  int writeIndex;
  InputEvent events[RingSlots];
};

struct RawEventRing {
  int readIndex;
  int writeIndex;
  SDL_Event events[RingSlots];
};

EventRing eventQueue;
RawEventRing sdlEventQueue;
bool newDisplayEvent;
bool newSDLEvent;

template <typename Ring>
bool isFull(const Ring& ring) {
  return (ring.writeIndex + 1) % RingSlots == ring.readIndex;
}

// The slot written is taken; the oldest entry goes when the ring wraps.
template <typename Ring>
void advanceWrite(Ring& ring) {
  ring.writeIndex = (ring.writeIndex + 1) % RingSlots;
  if (ring.writeIndex == ring.readIndex) ring.readIndex = (ring.readIndex + 1) % RingSlots;
}

void addEvent(const InputEvent& event) {
  eventQueue.events[eventQueue.writeIndex] = event;
  advanceWrite(eventQueue);
  newDisplayEvent = true;
}

void addRawEvent(const SDL_Event& event) {
  sdlEventQueue.events[sdlEventQueue.writeIndex] = event;
  advanceWrite(sdlEventQueue);
  newSDLEvent = true;
}

InputEvent makeEvent(int32_t type, Uint32 timeStamp, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  return InputEvent{type, static_cast<int32_t>(timeStamp), {a, b, c, d, e, 0}};
}

void addKeyboardEvent(Uint32 timeStamp, int32_t charCode, int32_t pressCode, int32_t modifiers, int32_t utf32) {
  addEvent(makeEvent(EventTypeKeyboard, timeStamp, charCode, pressCode, modifiers, utf32, 0));
}

void addMouseEvent(Uint32 timeStamp, int x, int y, int clicks) {
  addEvent(makeEvent(EventTypeMouse, timeStamp, x, y, buttonState, modifiersState, clicks));
}

constexpr int32_t PressCharacter = 0;
constexpr int32_t PressKeyDown = 1;
constexpr int32_t PressKeyUp = 2;
constexpr SDL_Keycode FirstScancodeKey = 0x400000;  // keys above have no character

struct MappedKey {
  int32_t code;
  bool special;
};

MappedKey mapKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_BACKSPACE: return {8, true};
    case SDLK_TAB: return {9, true};
    case SDLK_RETURN: return {13, true};
    case SDLK_DELETE: return {127, true};
    case SDLK_INSERT: return {5, true};
    case SDLK_HOME: return {1, true};
    case SDLK_PAGEUP: return {11, true};
    case SDLK_END: return {4, true};
    case SDLK_PAGEDOWN: return {12, true};
    case SDLK_RIGHT: return {29, true};
    case SDLK_LEFT: return {28, true};
    case SDLK_DOWN: return {31, true};
    case SDLK_UP: return {30, true};
    default: return {key < FirstScancodeKey ? static_cast<int32_t>(key) : 0, false};
  }
}

void recordKeyDown(const SDL_KeyboardEvent& key) {
  SDL_Keycode k = key.keysym.sym;
  MappedKey mapped = mapKey(k);
  addKeyboardEvent(key.timestamp, k, PressKeyDown, modifiersState, mapped.code);
  // Printable keys get their characters from text input, also with AltGr.
  bool commandModifier = modifiersState > 1 && (key.keysym.mod & KMOD_RALT) == 0;
  if (mapped.code != 0 && mapped.code != 27 && (mapped.special || commandModifier)) {
    addKeyboardEvent(key.timestamp, mapped.code, PressCharacter, modifiersState, mapped.code);
  }
}

void recordKeyUp(const SDL_KeyboardEvent& key) {
  SDL_Keycode k = key.keysym.sym;
  int32_t charCode = k < FirstScancodeKey ? k : 0;
  addKeyboardEvent(key.timestamp, charCode, PressKeyUp, modifiersState, charCode);
}

void recordText(const SDL_TextInputEvent& text) {
  const char* next = text.text;
  for (;;) {
    uint32_t codePoint;
    next = vlUTF8ToUTF32Iterate(next, &codePoint);
    if (codePoint == 0) break;
    int32_t code = static_cast<int32_t>(codePoint);
    addKeyboardEvent(text.timestamp, code, PressCharacter, modifiersState, code);
  }
}

// The wheel reads as control-arrow keystrokes (plain arrows while control is
// held), so an image without wheel events still scrolls.
void recordMouseWheel(int32_t code) {
  int32_t modifiers = modifiersState ^ 2;
  addKeyboardEvent(0, code, PressKeyDown, modifiers, code);
  addKeyboardEvent(0, code, PressCharacter, modifiers, code);
  addKeyboardEvent(0, code, PressKeyUp, modifiers, code);
}

int buttonBit(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 4;
    case SDL_BUTTON_MIDDLE: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    default: return 0;
  }
}

void recordWindowEvent(const SDL_WindowEvent& event) {
  switch (event.event) {
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      int x = 0, y = 0, w = 0, h = 0;
      if (window) SDL_GetWindowPosition(window, &x, &y);
      if (windowRenderer) SDL_GetRendererOutputSize(windowRenderer, &w, &h);
      addEvent(makeEvent(EventTypeWindow, event.timestamp, 1, x, y, x + w, y + h));
      break;
    }
    case SDL_WINDOWEVENT_CLOSE:
      addEvent(makeEvent(EventTypeWindow, event.timestamp, 2, 0, 0, 0, 0));
      break;
    default:
      break;
  }
}

void translate(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      if (event.window.windowID != windowID) return addRawEvent(event);
      return recordWindowEvent(event.window);
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      modifiersState = vlSDL2_modifiersFrom(event.key.keysym.mod);
      if (event.key.windowID != windowID) return addRawEvent(event);
      return event.type == SDL_KEYDOWN ? recordKeyDown(event.key) : recordKeyUp(event.key);
    case SDL_TEXTINPUT:
      if (event.text.windowID != windowID) return addRawEvent(event);
      return recordText(event.text);
    case SDL_MOUSEMOTION:
      if (event.motion.windowID != windowID) return addRawEvent(event);
      mousePositionX = event.motion.x;
      mousePositionY = event.motion.y;
      if (!isFull(eventQueue)) addMouseEvent(event.motion.timestamp, event.motion.x, event.motion.y, 0);
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.windowID != windowID) return addRawEvent(event);
      if (event.type == SDL_MOUSEBUTTONDOWN) buttonState |= buttonBit(event.button.button);
      else buttonState &= ~buttonBit(event.button.button);
      mousePositionX = event.button.x;
      mousePositionY = event.button.y;
      return addMouseEvent(event.button.timestamp, event.button.x, event.button.y, event.button.clicks);
    case SDL_MOUSEWHEEL:
      if (event.wheel.windowID != windowID) return addRawEvent(event);
      if (event.wheel.x < 0) recordMouseWheel(28);
      else if (event.wheel.x > 0) recordMouseWheel(29);
      if (event.wheel.y > 0) recordMouseWheel(30);
      else if (event.wheel.y < 0) recordMouseWheel(31);
      return;
    case SDL_DROPFILE:
      if (event.drop.file) {
        // A path longer than the buffer is not kept: cut at its end it could
        // name another file. The drop then names nothing.
        if (std::strlen(event.drop.file) < sizeof droppedFileName)
          std::strcpy(droppedFileName, event.drop.file);
        else
          droppedFileName[0] = 0;
        SDL_free(event.drop.file);
      }
      addEvent(makeEvent(EventTypeDragDropFiles, event.drop.timestamp, 4, mousePositionX, mousePositionY,
                         modifiersState, 1));
      return;
    default:
      return addRawEvent(event);
  }
}

vlInt inputEventSemaIndex;
vlInt sdl2InputEventSemaIndex;

// The SDL2 back end's named primitives. They reach the VM through the
// interpreter proxy, as a plug-in's primitives do.

void primitiveIsVMDisplayUsingSDL2() {
  VirtualMachine* vm = vlGetInterpreterProxy();
  vm->pop(vm->methodArgumentCount() + 1);
  vm->pushBool(1);
}

void primitivePollVMSDL2Event() {
  VirtualMachine* vm = vlGetInterpreterProxy();
  if (vm->methodArgumentCount() != 2) {
    vm->primitiveFailFor(5);
    return;
  }
  vlInt buffer = vm->stackValue(1);
  vlInt count = vm->stackIntegerValue(0);
  if (vm->failed() || !vm->isBytes(buffer)) {
    vm->primitiveFailFor(3);
    return;
  }
  bool available = sdlEventQueue.readIndex != sdlEventQueue.writeIndex;
  if (available) {
    const SDL_Event& event = sdlEventQueue.events[sdlEventQueue.readIndex];
    sdlEventQueue.readIndex = (sdlEventQueue.readIndex + 1) % RingSlots;
    vlInt copied = count < RawEventBytes ? count : RawEventBytes;
    vlInt size = vm->byteSizeOf(buffer);
    if (copied > size) copied = size;
    if (copied > 0) std::memcpy(vm->firstIndexableField(buffer), &event, static_cast<size_t>(copied));
  }
  vm->pop(3);
  vm->pushBool(available);
}

void primitiveSetVMSDL2Input() {
  VirtualMachine* vm = vlGetInterpreterProxy();
  vlInt index = vm->stackIntegerValue(0);
  if (vm->failed() || index == 0) {
    vm->primitiveFail();
    return;
  }
  sdl2InputEventSemaIndex = index;
  vm->pop(1);
}

template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

}  // namespace

extern "C" {

// Accessor depth 1: a call that failed on a forwarded argument is retried
// after following it.
ExportEntry sdl2_exports[] = {
    {"", "primitiveIsVMDisplayUsingSDL2\0\x01", fn(primitiveIsVMDisplayUsingSDL2)},
    {"", "primitivePollVMSDL2Event\0\x01", fn(primitivePollVMSDL2Event)},
    {"", "primitiveSetVMSDL2Input\0\x01", fn(primitiveSetVMSDL2Input)},
    {nullptr, nullptr, nullptr},
};

int vlSDL2_modifiersFrom(Uint16 sdlModifiers) {
  int modifiers = 0;
  if (sdlModifiers & KMOD_SHIFT) modifiers |= 1;
  if (sdlModifiers & KMOD_CTRL) modifiers |= 2;
  if (sdlModifiers & KMOD_ALT) modifiers |= 4;
  if (sdlModifiers & KMOD_GUI) modifiers |= 8;
  return modifiers;
}

vlInt vlSDL2_processEvents(void) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) translate(event);
  if (newDisplayEvent) ioSignalInputEvent();
  if (newSDLEvent && sdl2InputEventSemaIndex > 0) signalSemaphoreWithIndex(sdl2InputEventSemaIndex);
  newDisplayEvent = newSDLEvent = false;
  return 0;
}

vlInt vlSDL2_getNextEvent(InputEvent* event) {
  if (eventQueue.readIndex == eventQueue.writeIndex) {
    event->type = EventTypeNone;
    return 0;
  }
  *event = eventQueue.events[eventQueue.readIndex];
  eventQueue.readIndex = (eventQueue.readIndex + 1) % RingSlots;
  return 0;
}

vlInt ioSetInputSemaphore(vlInt semaIndex) {
  if (semaIndex == 0) return 0;
  inputEventSemaIndex = semaIndex;
  return 1;
}

void ioSignalInputEvent(void) {
  if (inputEventSemaIndex > 0) signalSemaphoreWithIndex(inputEventSemaIndex);
}

}  // extern "C"
