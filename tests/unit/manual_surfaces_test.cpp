// Manual surfaces over a fixture "SurfacePlugin" registered as an internal
// export table: the refusals, the pitch check in 64 bits, and the lock order.
#include <gtest/gtest.h>

#include <vector>

#include "platform/modules/manual_surfaces.h"
#include "tests/unit/surface_plugin_fixture.h"

TEST(ManualSurfaces, RefuseBadShapesAndAShortPitch) {
  bindFixtureSurfacePlugin();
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
  fixtureRefusesRegistration = 1;
  EXPECT_EQ(-1, createManualSurface(10, 10, 40, 32, 0));
  fixtureRefusesRegistration = 0;
}

TEST(ManualSurfaces, LockAnswersThePixelsOnlyWhenUnlockedAndSet) {
  bindFixtureSurfacePlugin();
  vlInt id = createManualSurface(4, 2, 16, 32, 1);
  ASSERT_NE(-1, id);
  void* surface = fixtureSurfaces[static_cast<int>(id)];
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
