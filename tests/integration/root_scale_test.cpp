// Root pixels and points: the conversions every Linux backend uses, and the scale they
// take from a real X server's resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/x11/Monitors.hpp"
#include "platform/linux/x11/RootScale.hpp"
#include "support/TestWindows.hpp"

namespace quillory::lnx {
namespace {

using testing::shell;

// The scales under test, including 1.25 and 1.5, where most pixels land on fractional points and
// rounding mistakes would show.
const double kScales[] = {1.0, 1.25, 1.5, 2.0, 3.0};

// Each pixel from -4000 to 8000 goes to points and back for every scale. The negative pixels stand
// for monitors left of or above the origin. ASSERT stops at the first mismatch, so a bad scale
// reports once. For example, at 1.25 pixel 3 becomes 2.4 points and must come back as exactly 3.
TEST(RootScale, EveryPixelComesBackFromItsPoint) {
  for (double scale : kScales)
    for (int pixel = -4000; pixel <= 8000; ++pixel)
      ASSERT_EQ(pixelAt(toPoints(pixel, scale), scale), pixel) << "scale " << scale;
}

TEST(RootScale, RectanglesConvertBothWays) {
  // The sizes are chosen so they do not divide evenly by every scale. For example, 333 at 2.0 is
  // 166.5 points, and 77 at 1.25 is 61.6 points.
  const PixelRect rects[] = {
      {0, 0, 1920, 1080}, {301, 320, 240, 120}, {-1920, 7, 1, 1}, {999, 1001, 333, 77}};
  for (double scale : kScales)
    for (const PixelRect& r : rects) {
      SCOPED_TRACE(scale);
      const GlobalRect p = toPoints(r, scale);
      // Multiplying back must give the pixels exactly, so the conversion to points cannot round.
      EXPECT_DOUBLE_EQ(p.x * scale, r.x);
      EXPECT_DOUBLE_EQ(p.width * scale, r.width);
      EXPECT_EQ(toPixels(p, scale), r);
    }
}

// Fractional points round outwards, so the pixel rectangle covers every pixel the points touch. In
// the second case, x 10.2*2=20.4 floors to 20 and the right edge (10.2+5.1)*2=30.6 ceils to 31,
// giving width 11. For y, 20.7*2=41.4 gives 41 and 20.8*2=41.6 gives 42, so the height is 1. In
// the third case, -0.5 floors to -1 and 0.5 ceils to 1, giving width 2.
TEST(RootScale, PointsBetweenPixelsCoverEveryPixelTheyTouch) {
  struct Case {
    GlobalRect points;
    double scale;
    PixelRect pixels;
  };
  const Case cases[] = {
      {{0.25, 0.25, 1, 1}, 1.0, {0, 0, 2, 2}},
      {{10.2, 20.7, 5.1, 0.1}, 2.0, {20, 41, 11, 1}},
      {{-0.5, -0.5, 1, 1}, 1.0, {-1, -1, 2, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(toPixels(c.points, c.scale), c.pixels);
}

// In the GTK 3 case, multiplying the reported rectangle by 2 gives 396, 400, 608, 504, which is
// exactly the frame. The last two cases show that an empty list on either side gives 1.
TEST(RootScale, AnApplicationsWindowScaleIsTheOneThatPutsItsWindowWhereXShowsIt) {
  // A window at 400,400, 600 by 500 root pixels, framed by the window manager.
  const PixelRect client{400, 420, 600, 480}, frame{396, 400, 608, 504};
  struct Case {
    const char* what;
    std::vector<PixelRect> reported, onScreen;
    int scale;
  };
  const Case cases[] = {
      {"root pixels, the frame reported", {frame}, {frame, client}, 1},
      {"root pixels, the client reported", {client}, {frame, client}, 1},
      {"GTK 3 at window scale 2: its frame in its pixels", {{198, 200, 304, 252}}, {frame, client}, 2},
      {"window scale 3", {{132, 140, 200, 160}}, {client}, 3},
      {"window-relative positions at window scale 2", {{0, 0, 304, 252}}, {frame, client}, 2},
      {"a window at the origin in root pixels", {{0, 0, 600, 500}}, {{0, 0, 600, 500}}, 1},
      {"no window reported", {}, {frame, client}, 1},
      {"no window on screen", {{198, 200, 304, 252}}, {}, 1},
  };
  // The case's description is printed with any mismatch.
  for (const auto& c : cases) EXPECT_EQ(reportedWindowScale(c.reported, c.onScreen), c.scale) << c.what;
}

// This test needs a live X server. Removing the resources first gives the unset state, which reads
// as 1.0. The later values come from the same open connection, so xftScale must read the current
// resources on every call. Here 192 gives 2.0 and 144 gives 1.5. The last merge changes only
// Xft.dpi. The final remove leaves the server clean for later tests.
TEST(RootScale, ScaleFollowsTheDesktopsResourcesAsTheyChange) {
  auto conn = X11Connection::open();
  ASSERT_TRUE(conn) << conn.error().localizedDescription();
  ASSERT_EQ(shell("xrdb -nocpp -remove"), 0);
  EXPECT_EQ(xftScale(**conn), 1.0);
  // Set after the connection opened, as a desktop does when the user changes the scale.
  ASSERT_EQ(shell("printf 'Xft.antialias: 1\nXft.dpi: 192\n' | xrdb -nocpp -merge"), 0);
  EXPECT_EQ(xftScale(**conn), 2.0);
  ASSERT_EQ(shell("echo 'Xft.dpi: 144' | xrdb -nocpp -merge"), 0);
  EXPECT_EQ(xftScale(**conn), 1.5);
  ASSERT_EQ(shell("xrdb -nocpp -remove"), 0);
  EXPECT_EQ(xftScale(**conn), 1.0);
}

}  // namespace
}  // namespace quillory::lnx
