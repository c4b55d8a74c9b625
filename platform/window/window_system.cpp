// Window-system dispatch. No window back end is part of this build yet: the
// choice is kept by name only and there are never events to process.
#include "platform/window/window_system.h"

#include "platform/host/platform_stubs.h"

namespace {

const char* currentWindowSystemName;

}  // namespace

extern "C" {

void ioInitWindowSystem(vlInt headless) {
  if (currentWindowSystemName) return;
  currentWindowSystemName = headless ? "null" : "sdl2";
}

const char* ioWindowSystemName(void) { return currentWindowSystemName; }

vlInt ioProcessEvents(void) {
  aioPoll(0);
  return 0;
}

}  // extern "C"
