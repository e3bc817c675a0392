/*
 * Tests the screen-cast decisions that need no display: picking the Wayland or X11 backend from
 * the session's environment, judging the portal's version, keeping restore tokens across starts,
 * placing and converting frames, drawing the cursor, turning damage into output rows, and sizing a
 * stream from its source. Most tests run one function over a table of cases and name the case in
 * any failure. The frame checks read pixels back as 32-bit values through pixelAt.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ScreenCast.hpp"

using namespace quillory;
using namespace quillory::screencast;

TEST(ScreenCastBackend, TheSessionsEnvironmentChoosesIt) {
  struct Case {
    const char* name;
    std::optional<std::string_view> sessionType, waylandDisplay;
    Backend expected;
  };
  // The rule the table fixes: a session type of "wayland" or "x11" decides the backend on its own.
  // Otherwise, as with "tty" or nothing set, a non-empty socket name picks Wayland. An empty
  // socket name counts as no socket at all.
  const std::vector<Case> cases{
      {"Wayland session", "wayland", "wayland-0", Backend::wayland},
      {"Wayland session type alone", "wayland", std::nullopt, Backend::wayland},
      {"compositor socket alone", std::nullopt, "wayland-0", Backend::wayland},
      {"tty session with a socket", "tty", "wayland-1", Backend::wayland},
      {"X11 session", "x11", std::nullopt, Backend::x11},
      {"X11 session with a nested compositor's socket", "x11", "wayland-1", Backend::x11},
      {"nothing said", std::nullopt, std::nullopt, Backend::x11},
      {"empty socket name", std::nullopt, "", Backend::x11},
  };
  for (const auto& c : cases) EXPECT_EQ(backendFor(c.sessionType, c.waylandDisplay), c.expected) << c.name;
}

TEST(ScreenCastBackend, APortalThatCannotCastSaysWhy) {
  // No portal version at all means the portal is missing.
  auto missing = portalProblem(std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "Screen recording on Wayland needs xdg-desktop-portal with a ScreenCast backend.");
  // A version below the minimum gets a message that names the version found.
  auto old = portalProblem(1);
  ASSERT_TRUE(old);
  EXPECT_NE(old->find("version 1"), std::string::npos) << *old;
  // The minimum itself is accepted, and a higher version is accepted too.
  EXPECT_FALSE(portalProblem(minimumPortalVersion));
  EXPECT_FALSE(portalProblem(5));
  // Monitor and window sources use different keys, so each kind of source keeps its own token.
  EXPECT_NE(restoreTokenKey(SourceKind::monitor), restoreTokenKey(SourceKind::window));
}

TEST(ScreenCastTokens, EachStartKeepsTheNewTokenAndARefusedOneIsAskedForOnceWithout) {
  struct Case {
    const char* name;
    std::optional<std::string> offered;
    StartOutcome outcome;
    std::optional<std::string> returned;
    std::optional<std::string> keep;
    bool retry;
  };
  // The rule the table fixes: after a start, a returned non-empty token is kept. An empty token
  // counts as none. A failure after a token was offered drops that token and asks once more
  // without one. A failure with nothing offered, or a cancelled dialog, gives no retry.
  const std::vector<Case> cases{
      {"first start keeps its token", std::nullopt, StartOutcome::started, "t1", "t1", false},
      {"restore swaps the token", "t1", StartOutcome::started, "t2", "t2", false},
      {"a portal without tokens keeps none", "t1", StartOutcome::started, std::nullopt, std::nullopt, false},
      {"an empty token is none", std::nullopt, StartOutcome::started, "", std::nullopt, false},
      {"refused token: dropped, asked again", "t1", StartOutcome::failed, std::nullopt, std::nullopt, true},
      {"failure without a token: no retry", std::nullopt, StartOutcome::failed, std::nullopt, std::nullopt,
       false},
      {"cancelled dialog after a refused token", "t1", StartOutcome::cancelled, std::nullopt, std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    auto step = afterStart(c.offered, c.outcome, c.returned);
    EXPECT_EQ(step.keep, c.keep) << c.name;
    EXPECT_EQ(step.retryWithoutToken, c.retry) << c.name;
  }
}

TEST(ScreenCastFrames, ASourceIsPlacedWholeAndCentred) {
  struct Case {
    const char* name;
    int sw, sh, ow, oh;
    Placement expected;
  };
  // placeInside scales the source to fit the output whole, keeping its proportions, and it scales
  // up as well, so "half size" fills the output. The result is then centred. For example, 400x720
  // into 1280x720 keeps its scale and sits at x = (1280 - 400) / 2 = 440. 800x336 into 400x336 is
  // halved to 400x168 and sits at y = (336 - 168) / 2 = 84.
  const std::vector<Case> cases{
      {"same size", 1280, 720, 1280, 720, {0, 0, 1280, 720}},
      {"half size", 640, 360, 1280, 720, {0, 0, 1280, 720}},
      {"taller window: bars left and right", 400, 720, 1280, 720, {440, 0, 400, 720}},
      {"wider window: bars above and below", 1280, 360, 1280, 720, {0, 180, 1280, 360}},
      {"empty source", 0, 720, 1280, 720, {0, 0, 0, 0}},
      // A window's movie keeps the size of its first picture; later sizes fit inside.
      {"window grown in proportion", 800, 672, 400, 336, {0, 0, 400, 336}},
      {"window made narrower", 200, 336, 400, 336, {100, 0, 200, 336}},
      {"window made wider", 800, 336, 400, 336, {0, 84, 400, 168}},
  };
  for (const auto& c : cases) EXPECT_EQ(placeInside(c.sw, c.sh, c.ow, c.oh), c.expected) << c.name;
}

namespace {
// Reads 4 bytes at row y and column x as a native-order uint32. On a little-endian host, bytes in
// B, G, R, A order read as 0xAARRGGBB, and every expected value in these tests is written that
// way.
std::uint32_t pixelAt(const std::vector<std::uint8_t>& out, int stride, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, out.data() + y * stride + x * 4, 4);
  return v;
}
}  // namespace

TEST(ScreenCastFrames, EveryLayoutBecomesOpaqueBgra) {
  // One pixel of red 0x10, green 0x20, blue 0x30 and a fourth byte of 0x00 (undefined in x
  // layouts, transparent in alpha ones: the frame is opaque all the same).
  struct Case {
    PixelLayout layout;
    std::uint8_t bytes[4];
  };
  const std::vector<Case> cases{{PixelLayout::bgrx, {0x30, 0x20, 0x10, 0x00}},
                                {PixelLayout::bgra, {0x30, 0x20, 0x10, 0x00}},
                                {PixelLayout::rgbx, {0x10, 0x20, 0x30, 0x00}},
                                {PixelLayout::rgba, {0x10, 0x20, 0x30, 0x00}}};
  for (const auto& c : cases) {
    // Filling with 0xAA shows that every byte of the output pixel was written.
    std::vector<std::uint8_t> out(4, 0xAA);
    // The arguments are the source (data, width, height, stride, layout), then the output's data,
    // width, height and stride, then the band of rows to fill, from 0 up to but not including 1.
    convertInto({c.bytes, 1, 1, 4, c.layout}, out.data(), 1, 1, 4, 0, 1);
    // 0xFF102030 is alpha FF, red 10, green 20, blue 30: every layout lands in BGRA order, with
    // the fourth byte forced to opaque.
    EXPECT_EQ(pixelAt(out, 4, 0, 0), 0xFF102030u) << static_cast<int>(c.layout);
  }
}

TEST(ScreenCastFrames, AScaledSourceKeepsItsCornersAndBarsAreBlack) {
  // 2x2 source (padded rows of 12 bytes) into a 6x4 output: scaled twice, one bar column
  // each side.
  const std::uint32_t tl = 0xFF0000FF, tr = 0xFF00FF00, bl = 0xFFFF0000, br = 0xFFFFFFFF;
  // Each source row is 12 bytes: two 4-byte pixels and 4 bytes of padding, so the bottom row
  // starts at byte 12.
  std::vector<std::uint8_t> src(24, 0);
  std::memcpy(&src[0], &tl, 4);
  std::memcpy(&src[4], &tr, 4);
  std::memcpy(&src[12], &bl, 4);
  std::memcpy(&src[16], &br, 4);
  const int stride = 6 * 4;
  std::vector<std::uint8_t> out(stride * 4, 0xAA);
  // The scale is min(6/2, 4/2) = 2, so the source becomes 4x4, placed at x = (6 - 4) / 2 = 1.
  // Columns 0 and 5 are bars, and each source pixel becomes a 2x2 block.
  convertInto({src.data(), 2, 2, 12, PixelLayout::bgra}, out.data(), 6, 4, stride, 0, 4);
  // Bars come out opaque black, not the 0xAA left in the buffer.
  EXPECT_EQ(pixelAt(out, stride, 0, 0), 0xFF000000u);
  EXPECT_EQ(pixelAt(out, stride, 5, 3), 0xFF000000u);
  EXPECT_EQ(pixelAt(out, stride, 1, 0), tl);
  EXPECT_EQ(pixelAt(out, stride, 2, 1), tl);
  EXPECT_EQ(pixelAt(out, stride, 4, 0), tr);
  EXPECT_EQ(pixelAt(out, stride, 1, 3), bl);
  EXPECT_EQ(pixelAt(out, stride, 4, 2), br);

  // Rows outside the asked band keep what they had.
  std::vector<std::uint8_t> part(stride * 4, 0xAA);
  // The band 2 to 3 converts only row 2, so the band's end is exclusive.
  convertInto({src.data(), 2, 2, 12, PixelLayout::bgra}, part.data(), 6, 4, stride, 2, 3);
  EXPECT_EQ(pixelAt(part, stride, 1, 1), 0xAAAAAAAAu);
  EXPECT_EQ(pixelAt(part, stride, 1, 2), bl);
  EXPECT_EQ(pixelAt(part, stride, 1, 3), 0xAAAAAAAAu);
}

TEST(ScreenCastCursor, ABitmapIsPremultipliedAndDrawnAtItsHotSpot) {
  // 2x1 cursor, straight RGBA: opaque red, then half-transparent white.
  const std::uint8_t bitmap[] = {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x80};
  // The arguments are bytes, byte count, width 2, height 1, stride 8, layout and the hot spot (1,
  // 0), which is the white pixel.
  auto cursor = cursorFromBitmap(bitmap, sizeof bitmap, 2, 1, 8, PixelLayout::rgba, 1, 0);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->image.at(0, 0), 0xFFFF0000u);
  // Premultiplying white at alpha 0x80 gives 0xFF * 0x80 / 0xFF = 0x80 in each colour channel.
  EXPECT_EQ(cursor->image.at(1, 0), 0x80808080u);

  // On a black 4x2 picture with the hot spot (the white pixel) at (2, 1).
  const int stride = 16;
  std::vector<std::uint8_t> out(stride * 2, 0);
  // Sets the alpha byte of every pixel, giving an opaque black picture.
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0xFF;
  // With the hot spot (1, 0) placed at (2, 1), the cursor's top-left corner lands at (1, 1). The
  // returned Rows are the changed rows, from 1 up to but not including 2.
  auto rows = drawCursor(out.data(), 4, 2, stride, *cursor, 2, 1);
  EXPECT_EQ(rows, (Rows{1, 2}));
  EXPECT_EQ(pixelAt(out, stride, 1, 1), 0xFFFF0000u);
  // Half-transparent premultiplied grey over black: 0x80 + 0 * (1 - 0.5) = 0x80 in each channel,
  // and the result stays opaque.
  EXPECT_EQ(pixelAt(out, stride, 2, 1), 0xFF808080u);
  EXPECT_EQ(pixelAt(out, stride, 3, 1), 0xFF000000u);
  EXPECT_EQ(pixelAt(out, stride, 1, 0), 0xFF000000u);

  // Clipped at the edges, and outside altogether.
  EXPECT_EQ(drawCursor(out.data(), 4, 2, stride, *cursor, 0, 0), (Rows{0, 1}));
  EXPECT_TRUE(drawCursor(out.data(), 4, 2, stride, *cursor, 9, 9).empty());
}

TEST(ScreenCastCursor, BitmapsThatDoNotFitAreRefused) {
  std::vector<std::uint8_t> bytes(16 * 1024);
  // A zero width is refused.
  EXPECT_FALSE(cursorFromBitmap(bytes.data(), bytes.size(), 0, 4, 16, PixelLayout::bgra, 0, 0));
  // A stride of 8 cannot hold a row of 4 pixels at 4 bytes each, which needs 16.
  EXPECT_FALSE(cursorFromBitmap(bytes.data(), bytes.size(), 4, 4, 8, PixelLayout::bgra, 0, 0))
      << "short rows";
  // 4 rows of 16 bytes need 64, and only 60 are given.
  EXPECT_FALSE(cursorFromBitmap(bytes.data(), 60, 4, 4, 16, PixelLayout::bgra, 0, 0)) << "bytes missing";
  // A width of 1025 is refused even with a stride that covers it.
  EXPECT_FALSE(cursorFromBitmap(bytes.data(), bytes.size(), 1025, 1, 4100, PixelLayout::bgra, 0, 0));
  // Exactly 64 bytes for 4x4 at stride 16 is enough.
  EXPECT_TRUE(cursorFromBitmap(bytes.data(), 64, 4, 4, 16, PixelLayout::bgra, 0, 0));
}

TEST(ScreenCastDamage, DamagedAreasBecomeTheRowsTheyCoverInTheOutput) {
  struct Case {
    const char* name;
    std::vector<SourceRect> damage;
    int sw, sh, ow, oh;
    std::optional<Rows> expected;
  };
  // The Rows are half-open, so the area at y 20 with height 5 gives rows 20 to 25. "No damage
  // said" gives nullopt, which is not the same as an empty Rows. When the output is doubled, rows
  // 10 to 15 become 20 to 30, plus one row of margin on each side, giving 19 to 31. A 100x50
  // source sits 25 rows down, so rows 0 to 10 become 25 to 35. Rows past the output's height are
  // clipped.
  const std::vector<Case> cases{
      {"no damage said", {}, 100, 100, 100, 100, std::nullopt},
      {"one area", {{10, 20, 5, 5}}, 100, 100, 100, 100, Rows{20, 25}},
      {"two areas", {{0, 5, 1, 1}, {0, 50, 1, 10}}, 100, 100, 100, 100, Rows{5, 60}},
      {"empty areas alone: nothing changed", {{0, 5, 0, 3}}, 100, 100, 100, 100, Rows{}},
      {"doubled, a row of margin", {{0, 10, 1, 5}}, 50, 50, 100, 100, Rows{19, 31}},
      {"below a bar", {{0, 0, 10, 10}}, 100, 50, 100, 100, Rows{25, 35}},
      {"clipped", {{0, 90, 10, 50}}, 100, 100, 100, 100, Rows{90, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(damagedRows(c.damage, c.sw, c.sh, c.ow, c.oh), c.expected) << c.name;
}

TEST(ScreenCastFrames, AWindowsCropIsTheShownPartClippedToItsBuffer) {
  struct Case {
    const char* name;
    std::optional<SourceRect> crop;
    SourceRect expected;
  };
  // A crop is clipped to the 1280x720 buffer: 1200 + 200 leaves a width of 80, and 700 + 100
  // leaves a height of 20. An empty crop, or one wholly outside the buffer, falls back to the
  // whole buffer.
  const std::vector<Case> cases{
      {"no crop", std::nullopt, {0, 0, 1280, 720}},
      {"a window inside", SourceRect{0, 0, 400, 336}, {0, 0, 400, 336}},
      {"offset", SourceRect{10, 20, 100, 50}, {10, 20, 100, 50}},
      {"past the edge", SourceRect{1200, 700, 200, 100}, {1200, 700, 80, 20}},
      {"empty crop", SourceRect{5, 5, 0, 0}, {0, 0, 1280, 720}},
      {"wholly outside", SourceRect{2000, 0, 10, 10}, {0, 0, 1280, 720}},
  };
  for (const auto& c : cases) EXPECT_EQ(shownArea(c.crop, 1280, 720), c.expected) << c.name;
}

TEST(ScreenCastFrames, AStreamSizedByItsSourceTakesItsFirstShownAreaWithEvenSides) {
  struct Case {
    SourceRect shown;
    FrameSize expected;
  };
  // Each side is rounded down to an even number, with 2 as the least: 401x301 becomes 400x300, and
  // 1x1 or 0x0 becomes 2x2. The area's offset has no effect on the size.
  const std::vector<Case> cases{
      {{0, 0, 400, 336}, {400, 336}},
      {{10, 20, 401, 301}, {400, 300}},
      {{0, 0, 1, 1}, {2, 2}},
      {{0, 0, 0, 0}, {2, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ownFrameSize(c.shown), c.expected) << c.shown.width << "x" << c.shown.height;
}
