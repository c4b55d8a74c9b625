// The fixture surface module: one table, registered once, for every test of
// the process (lookups answer the first table of a name).
#include "tests/unit/surface_plugin_fixture.h"

#include "platform/modules/manual_surfaces.h"
#include "platform/modules/plugin_registry.h"

// Registering adds an entry, finding reads it and unregistering erases it, so a test can see from
// the map which surfaces are still held.
std::map<int, void*> fixtureSurfaces;
int fixtureRefusesRegistration = 0;

namespace {

template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

// Counts up and is not wound back when a surface is unregistered, so a stale identifier cannot
// come to name a newer surface.
int nextID = 1;

vlInt acceptInterpreter(void*) { return 1; }
int fixtureRegister(void* surface, SurfaceDispatch* dispatch, int* id) {
  // A refusal leaves both the identifier and the map untouched.
  if (fixtureRefusesRegistration || dispatch != &manualSurfaceDispatch) return 0;
  *id = nextID++;
  fixtureSurfaces[*id] = surface;
  return 1;
}
// Answers 0 for an identifier that is unknown or already unregistered, since erase then removes
// nothing.
int fixtureUnregister(int id) { return fixtureSurfaces.erase(id) == 1; }
int fixtureFind(int id, SurfaceDispatch*, void** surface) {
  auto it = fixtureSurfaces.find(id);
  if (it == fixtureSurfaces.end()) return 0;
  *surface = it->second;
  return 1;
}

ExportEntry fixtureSurfacePlugin[] = {
    {"SurfacePlugin", "setInterpreter\0\x7F", fn(acceptInterpreter)},
    {"SurfacePlugin", "ioRegisterSurface\0\x7F", fn(fixtureRegister)},
    {"SurfacePlugin", "ioUnregisterSurface\0\x7F", fn(fixtureUnregister)},
    {"SurfacePlugin", "ioFindSurface\0\x7F", fn(fixtureFind)},
    {nullptr, nullptr, nullptr},
};

}  // namespace

void bindFixtureSurfacePlugin() {
  static bool added = false;
  if (!added) ioAddInternalPluginPrimitives(fixtureSurfacePlugin);
  added = true;
  initSurfacePluginFunctionPointers();
}
