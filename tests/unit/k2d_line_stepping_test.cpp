// K2D line stepping: k steps taken at once (an edge that starts far above
// the clip) end where k single Bresenham steps end, for lines of every
// slope and direction as the first step sets them up.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "plugins/K2DPlugin/k2d_internal.h"

namespace {

using namespace k2d;

// A line edge from (x0, y0) to (x1, y1) as its first step sets it up
// (y0 < y1): direction, increment, error terms.
void setUpLine(int32_t* e, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  int64_t dx = x1 - x0, dy = y1 - y0;
  int64_t width = dx >= 0 ? dx : -dx;
  e[eX] = static_cast<int32_t>(x0);
  e[lXDir] = dx >= 0 ? 1 : -1;
  e[lError] = static_cast<int32_t>(dx >= 0 ? 0 : 1 - dy);
  if (width < dy) {
    e[lXInc] = 0;
    e[lErrUp] = static_cast<int32_t>(width);
  } else {
    e[lXInc] = static_cast<int32_t>((width / dy) * e[lXDir]);
    e[lErrUp] = static_cast<int32_t>(width % dy);
  }
  e[lErrDown] = static_cast<int32_t>(dy);
}

TEST(K2DLineStepping, StepsAtOnceEndWhereSingleStepsEnd) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int64_t> coordinate(-400000, 400000);
  for (int trial = 0; trial < 3000; trial++) {
    int64_t x0 = coordinate(rng), x1 = coordinate(rng), y0 = coordinate(rng), y1 = coordinate(rng);
    if (y1 <= y0) std::swap(y0, y1);
    if (y1 == y0) y1 = y0 + 1;
    int32_t once[16] = {}, stepped[16] = {};
    setUpLine(once, x0, y0, x1, y1);
    setUpLine(stepped, x0, y0, x1, y1);
    int64_t k = std::uniform_int_distribution<int64_t>(0, y1 - y0)(rng);
    stepLineTimes(once, k);
    for (int64_t i = 0; i < k; i++) stepLine(stepped);
    ASSERT_EQ(once[eX], stepped[eX]) << "line " << x0 << "," << y0 << " to " << x1 << "," << y1 << " after " << k;
    ASSERT_EQ(once[lError], stepped[lError]) << "line " << x0 << "," << y0 << " to " << x1 << "," << y1;
  }
}

// The far end of a line of the greatest height its record holds (31 bits):
// its x is the end's x.
TEST(K2DLineStepping, ALineOfFullHeightEndsAtItsEnd) {
  const int64_t cases[][4] = {{0, -1000000000, 7, 1000000000},
                              {1000000000, -1000000000, -1000000000, 1000000000},
                              {5, 0, 5, 2000000000}};
  for (const auto& c : cases) {
    int32_t e[16] = {};
    setUpLine(e, c[0], c[1], c[2], c[3]);
    stepLineTimes(e, c[3] - c[1]);
    EXPECT_NEAR(e[eX], c[2], 1) << c[0] << "," << c[1] << " to " << c[2] << "," << c[3];
  }
}

}  // namespace
