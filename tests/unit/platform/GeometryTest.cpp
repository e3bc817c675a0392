/*
 * Checks the conversions between coordinate spaces: a global rectangle seen from its display,
 * points scaled to toolkit pixels, and global toolkit pixels seen from a view. Each is a table of
 * cases with negative origins and fractional values, compared exactly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Geometry.hpp"

using namespace quillory;

// Each conversion between the logic's coordinate spaces, with displays and views left of
// and above the main display's origin, and scales that leave fractions.

TEST(CoordinateSpaces, AGlobalRectangleSeenFromItsDisplayMovesButKeepsItsSize) {
  struct Case {
    const char* name;
    GlobalRect global, display;
    DisplayRect expected;
  };
  const std::vector<Case> cases{
      {"main display", {100, 200, 800, 400}, {0, 0, 1920, 1080}, {100, 200, 800, 400}},
      {"display to the right", {2020, 50, 300, 200}, {1920, 0, 1280, 1024}, {100, 50, 300, 200}},
      {"display left and above", {-1180, -150, 640, 480}, {-1280, -200, 1280, 1024}, {100, 50, 640, 480}},
      {"fractions stay", {100.5, 99.25, 10.75, 3.5}, {0.5, 0.25, 1920, 1080}, {100, 99, 10.75, 3.5}},
  };
  // inDisplay subtracts the display's origin and keeps the size: 2020 − 1920 = 100, and −1180 −
  // (−1280) = 100.
  for (const auto& c : cases) EXPECT_EQ(inDisplay(c.global, c.display), c.expected) << c.name;
}

TEST(CoordinateSpaces, PointsBecomeToolkitPixelsScaledWithoutRounding) {
  struct Case {
    const char* name;
    GlobalRect points;
    double pixelsPerPoint;
    geo::Rect expected;
  };
  const std::vector<Case> cases{
      {"unscaled", {10, 20, 800.7, 600}, 1, {10, 20, 800.7, 600}},
      {"Xft.dpi 192, toolkit unscaled", {100, -50, 400, 300}, 2, {200, -100, 800, 600}},
      {"a third more", {3, 6, 9, 12.5}, 1.5, {4.5, 9, 13.5, 18.75}},
      {"toolkit scaled further than points", {200, 100, 40, 20}, 0.5, {100, 50, 20, 10}},
  };
  // Every component is multiplied by the factor: 12.5 at 1.5 gives 18.75 unrounded, and a factor
  // of 0.5 halves everything.
  for (const auto& c : cases) EXPECT_EQ(toToolkitPixels(c.points, c.pixelsPerPoint), c.expected) << c.name;
}

TEST(CoordinateSpaces, GlobalToolkitPixelsInAViewAreOffsetByItsOrigin) {
  struct Case {
    const char* name;
    geo::Point viewOrigin;
    geo::Rect global;
    geo::Rect expected;
  };
  const std::vector<Case> cases{
      {"view at the origin", {0, 0}, {120, 100, 800, 600}, {120, 100, 800, 600}},
      {"view on a display left and above", {-1280, -200}, {-1000, 0, 300, 200}, {280, 200, 300, 200}},
      {"view to the right", {1920, 0}, {2000, 40.5, 10, 10}, {80, 40.5, 10, 10}},
  };
  for (const auto& c : cases) {
    // inView subtracts the view's origin from both the rectangle and its corner point: −1000 −
    // (−1280) = 280 and 0 − (−200) = 200.
    EXPECT_EQ(inView(c.global, c.viewOrigin), c.expected) << c.name;
    EXPECT_EQ(inView(c.global.origin(), c.viewOrigin), c.expected.origin()) << c.name << ", its corner";
  }
}
