// Manual surfaces over a fixture "SurfacePlugin" registered as an internal
// export table: the refusals, the pitch check in 64 bits, and the lock order.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/modules/manual_surfaces.h"
#include "platform/modules/plugin_registry.h"

namespace {

template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

std::map<int, void*> registered;
int nextID = 1;
int refuseRegistration = 0;

vlInt acceptInterpreter(void*) { return 1; }
int fixtureRegister(void* surface, SurfaceDispatch* dispatch, int* id) {
  if (refuseRegistration || dispatch != &manualSurfaceDispatch) return 0;
  *id = nextID++;
  registered[*id] = surface;
  return 1;
}
int fixtureUnregister(int id) { return registered.erase(id) == 1; }
int fixtureFind(int id, SurfaceDispatch*, void** surface) {
  auto it = registered.find(id);
  if (it == registered.end()) return 0;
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

void bindFixture() {
  static bool added = false;
  if (!added) ioAddInternalPluginPrimitives(fixtureSurfacePlugin);
  added = true;
  initSurfacePluginFunctionPointers();
}

}  // namespace

TEST(ManualSurfaces, RefuseBadShapesAndAShortPitch) {
  bindFixture();
  struct Case {
    bool created;
    vlInt width, height, pitch, depth;
  } cases[] = {
      {true, 10, 10, 40, 32},
      {false, -1, 10, 40, 32},
      {false, 10, -1, 40, 32},
      {false, 10, 10, 40, 0},
      {false, 10, 10, 40, 33},
      {false, 10, 10, 39, 32},  // one byte short
      {true, 3, 1, 1, 1},       // 3 bits fit one byte
      {false, 9, 1, 1, 1},      // 9 bits need two: the pitch check rounds up
      {true, 0, 0, 0, 8},
      // width x depth overflows 32 bits: still compared exactly.
      {false, 0x7FFFFFFF, 1, 0x7FFFFFFF, 32},
  };
  for (const Case& c : cases) {
    vlInt id = createManualSurface(c.width, c.height, c.pitch, c.depth, 0);
    EXPECT_EQ(c.created, id != -1) << c.width << "x" << c.height << " pitch " << c.pitch << " depth " << c.depth;
    if (id != -1) {
      EXPECT_EQ(1, destroyManualSurface(id));
    }
  }
  refuseRegistration = 1;
  EXPECT_EQ(-1, createManualSurface(10, 10, 40, 32, 0));
  refuseRegistration = 0;
}

TEST(ManualSurfaces, LockAnswersThePixelsOnlyWhenUnlockedAndSet) {
  bindFixture();
  vlInt id = createManualSurface(4, 2, 16, 32, 1);
  ASSERT_NE(-1, id);
  void* surface = registered[static_cast<int>(id)];
  int pitch = 0, w, h, d, msb;
  EXPECT_EQ(nullptr, manualSurfaceLock(surface, &pitch, 0, 0, 4, 2)) << "no pixels yet";
  EXPECT_EQ(1, manualSurfaceGetFormat(surface, &w, &h, &d, &msb));
  EXPECT_EQ((std::vector<int>{4, 2, 32, 1}), (std::vector<int>{w, h, d, msb}));
  uint32_t pixels[8] = {}, other[8] = {};
  EXPECT_EQ(1, setManualSurfacePointer(id, pixels));
  EXPECT_EQ(pixels, manualSurfaceLock(surface, &pitch, 0, 0, 4, 2));
  EXPECT_EQ(16, pitch);
  EXPECT_EQ(nullptr, manualSurfaceLock(surface, &pitch, 0, 0, 4, 2)) << "locked twice";
  EXPECT_EQ(0, setManualSurfacePointer(id, other)) << "a locked surface keeps its pixels";
  EXPECT_EQ(1, manualSurfaceUnlock(surface, 0, 0, 4, 2));
  EXPECT_EQ(pixels, manualSurfaceLock(surface, &pitch, 0, 0, 4, 2));
  manualSurfaceUnlock(surface, 0, 0, 4, 2);
  EXPECT_EQ(0, manualSurfaceShow(surface, 0, 0, 4, 2));
  EXPECT_EQ(0, setManualSurfacePointer(id + 100, other)) << "unknown surface";
  EXPECT_EQ(1, destroyManualSurface(id));
}
