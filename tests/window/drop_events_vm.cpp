// The VM with one more internal module, "DropEvents", whose primitive
// pushDrop: aString puts an SDL drop event for that path on SDL's queue, as
// the window system's own drop of a file would; the SDL2 window system then
// takes it at its next event check. It takes the VM's own arguments unchanged.
#include <SDL.h>

#include <cstring>
#include <string>

#include "platform/modules/interpreter_proxy.h"
#include "platform/modules/plugin_registry.h"
#include "platform/startup/entry.h"

namespace {

void primitivePushDrop(void) {
  VirtualMachine* vm = interpreterProxy;
  vlInt path = vm->stackValue(0);
  if (vm->isImmediate(path) || !vm->isBytes(path) || vm->firstIndexableField(path) == nullptr) {
    vm->primitiveFail();
    return;
  }
  std::string text(static_cast<const char*>(vm->firstIndexableField(path)), static_cast<size_t>(vm->byteSizeOf(path)));
  SDL_Event event;
  std::memset(&event, 0, sizeof event);
  event.type = SDL_DROPFILE;
  event.drop.file = SDL_strdup(text.c_str());
  event.drop.timestamp = SDL_GetTicks();
  if (SDL_PushEvent(&event) != 1) {
    SDL_free(event.drop.file);
    vm->primitiveFail();
    return;
  }
  vm->pop(1);
}

vlInt acceptInterpreter(VirtualMachine* proxy) {
  interpreterProxy = proxy;
  return 1;
}

ExportEntry dropEventExports[] = {
    {"DropEvents", "primitivePushDrop\0\x00", reinterpret_cast<void*>(primitivePushDrop)},
    {"DropEvents", "setInterpreter\0\x7F", reinterpret_cast<void*>(acceptInterpreter)},
    {nullptr, nullptr, nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  ioAddInternalPluginPrimitives(dropEventExports);
  return vorlane_main(argc, argv);
}
