// The countdown and the HUD painted off-screen by the real painter (cairo and pango) at a
// known size, checked for what a person would see. The pictures are kept under
// build/test-artifacts/ for looking at.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "fakes/FakeOverlays.hpp"
#include "overlays/CountdownView.hpp"
#include "overlays/HUDView.hpp"
#include "overlays/PickerView.hpp"
#include "platform/linux/GLibMainQueue.hpp"
#include "platform/linux/gtk/DrawingPainter.hpp"
#include "platform/linux/gtk/GtkDesktop.hpp"
#include "platform/linux/x11/X11InputMonitor.hpp"
#include "support/ProcessTree.hpp"

namespace quillory {
namespace {

struct Box {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  bool empty() const { return maxX < 0; }
  double midX() const { return (minX + maxX + 1) / 2.0; }
  double midY() const { return (minY + maxY + 1) / 2.0; }
};

struct Image {
  explicit Image(int w, int h, bool opaqueBlack = false) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
    if (opaqueBlack) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_paint(cr);
    }
  }
  ~Image() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Un-premultiplied 0..255 components.
  struct RGBA {
    int r, g, b, a;
  };
  RGBA at(int x, int y) {
    cairo_surface_flush(surface);
    auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t p = reinterpret_cast<std::uint32_t*>(row)[x];
    int a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    if (a > 0 && a < 255) r = r * 255 / a, g = g * 255 / a, b = b * 255 / a;
    return {r, g, b, a};
  }
  // Pixels in a region that are near white and mostly opaque: text on the dark overlays.
  Box whiteIn(int x0, int y0, int x1, int y1) {
    Box box;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        auto p = at(x, y);
        if (p.r > 200 && p.g > 200 && p.b > 200 && p.a > 128) {
          box.minX = std::min(box.minX, x), box.maxX = std::max(box.maxX, x);
          box.minY = std::min(box.minY, y), box.maxY = std::max(box.maxY, y);
        }
      }
    return box;
  }
  void save(const std::string& name) {
    auto dir = std::filesystem::path(QUILLORY_BUILD_DIR) / "test-artifacts";
    std::filesystem::create_directories(dir);
    cairo_surface_write_to_png(surface, (dir / name).c_str());
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

TEST(OverlayRenderingTest, CountdownShowsTheNumberCentredOnTheMainScreenWithItsCaptionBelow) {
  // The main screen is the right one of two; the left one is smaller and reaches higher.
  auto screens = std::make_shared<fakes::FakeScreens>();
  screens->list = {{{-640, -120, 640, 480}, {-640, -120, 640, 480}, false},
                   {{0, 0, 960, 540}, {0, 0, 960, 540}, true}};
  lnx::PangoTextMeasurer measurer;
  CountdownView view(screens);
  view.origin = {-640, -120};
  view.remaining = 3;
  Image image(1600, 660);
  lnx::paintDrawing(image.cr, view.draw({1600, 660}, measurer), measurer);
  image.save("countdown.png");

  // The dimming: the overlay's colour at 55 % everywhere away from the texts.
  for (auto [x, y] : {std::pair{5, 5}, {300, 600}, {1590, 650}}) {
    auto p = image.at(x, y);
    EXPECT_NEAR(p.a, 0.55 * 255, 2);
    EXPECT_NEAR(p.r, 0.13 * 255, 2);
    EXPECT_NEAR(p.b, 0.2 * 255, 2);
  }
  // The main screen spans x 640..1600, y 120..660 in the picture: centre (1120, 390).
  Box number = image.whiteIn(640, 120, 1600, 660 - 90);
  ASSERT_FALSE(number.empty());
  EXPECT_NEAR(number.midX(), 1120, 12);
  EXPECT_NEAR(number.midY(), 390, 20);
  EXPECT_GT(number.maxY - number.minY, 120) << "a big number (220-point type)";
  // Nothing white on the other screen.
  EXPECT_TRUE(image.whiteIn(0, 0, 640, 660).empty());

  // The caption: one line, centred, its bottom 56 points above the main screen's bottom.
  Box caption = image.whiteIn(640, 660 - 90, 1600, 660);
  ASSERT_FALSE(caption.empty());
  EXPECT_NEAR(caption.midX(), 1120, 6);
  EXPECT_LE(caption.maxY, 660 - 56);
  EXPECT_GE(caption.maxY, 660 - 56 - 12);
  EXPECT_LT(caption.maxY - caption.minY, 20);
  auto captionSize = measurer.measure(CountdownView::captionText(3), CountdownView::captionFont);
  EXPECT_NEAR(caption.maxX - caption.minX, captionSize.width, 8);
}

struct FixedModel final : HUDModel {
  WallTime start{std::chrono::seconds(1'700'000'000)};
  std::int64_t count = 42;
  std::optional<WallTime> recordingStartedAt() const override { return start; }
  bool isRecording() const override { return true; }
  std::int64_t liveEventCount() const override { return count; }
  void stop() override {}
};

TEST(OverlayRenderingTest, HUDShowsTheTimeTheEventCountAndARedStopButton) {
  lnx::PangoTextMeasurer measurer;
  auto model = std::make_shared<FixedModel>();
  HUDView view(model);
  view.refresh(model->start + std::chrono::seconds(9 * 60 + 7));
  ASSERT_EQ(view.shownTime(), "09:07");
  Image image(344, 56, /*opaqueBlack=*/true);
  lnx::paintDrawing(image.cr, view.draw(measurer, 0), measurer);
  image.save("hud.png");

  // The capsule's dark fill at the middle of the row's empty part, and the transparent
  // corners outside the capsule (black here).
  auto fill = image.at(230, 10);
  EXPECT_NEAR(fill.r, 0.11 * 0.88 * 255, 3);
  auto corner = image.at(1, 1);
  EXPECT_EQ(corner.r + corner.g + corner.b, 0);

  // The time: white text that fits its 46-point column left of the pill.
  Box time = image.whiteIn(39, 8, 39 + 46 + 6, 48);
  ASSERT_FALSE(time.empty());
  EXPECT_LT(time.maxX, 39 + 46);
  EXPECT_NEAR(time.midY(), 28, 3);
  // The same text painted alone looks the same: nothing covers it.
  Image alone(344, 56, true);
  draw::List only;
  only.add(view.draw(measurer, 0).items.at(3));
  lnx::paintDrawing(alone.cr, only, measurer);
  Box aloneBox = alone.whiteIn(0, 0, 344, 56);
  EXPECT_EQ(aloneBox.minX, time.minX);
  EXPECT_EQ(aloneBox.maxX, time.maxX);

  // The pill's text is wider with "42" than with "0": the count is drawn.
  Box pill = image.whiteIn(97, 8, 230, 48);
  ASSERT_FALSE(pill.empty());
  model->count = 0;
  view.refresh(model->start);
  Image zero(344, 56, true);
  lnx::paintDrawing(zero.cr, view.draw(measurer, 0), measurer);
  zero.save("hud-start.png");
  Box pillZero = zero.whiteIn(97, 8, 230, 48);
  EXPECT_GT(pill.maxX - pill.minX, pillZero.maxX - pillZero.minX);

  // The Stop button: red capsule at the trailing end with white text inside it.
  auto stop = view.stopButtonFrame(measurer);
  auto red = image.at(static_cast<int>(stop.minX()) + 6, 28);
  EXPECT_GT(red.r, 240);
  EXPECT_LT(red.g, 80);
  Box label = image.whiteIn(static_cast<int>(stop.minX()), 8, 344, 48);
  ASSERT_FALSE(label.empty());
  EXPECT_NEAR(label.midX(), stop.midX(), 3);
  EXPECT_LE(stop.maxX(), 344 - 8 + 0.01);
}

TEST(OverlayRenderingTest, APulseFrameRepaintsTheDotAndLeavesTheRestAsItWas) {
  lnx::PangoTextMeasurer measurer;
  auto model = std::make_shared<FixedModel>();
  HUDView view(model);
  view.pulsing = true;
  view.refresh(model->start + std::chrono::seconds(75));
  const draw::List grown = view.draw(measurer, 1);
  const cairo_rectangle_int_t area = lnx::pixelsCovering(HUDView::dotArea());
  Image whole(344, 56);
  lnx::paintDrawing(whole.cr, grown, measurer);

  // Over a whole picture at rest, only the dot's pixels repainted at the largest pulse, in
  // either way a panel does it: cleared and drawn again (the painter leaves out what lies
  // outside), or the still part copied from a cache with the moving part drawn over it.
  auto parts = lnx::partForAnimation(grown, area, measurer);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->moving.items.size(), 1u) << "only the dot moves";
  EXPECT_TRUE(std::holds_alternative<draw::FillEllipse>(parts->moving.items[0]));
  Image still(344, 56);
  lnx::paintDrawing(still.cr, parts->still, measurer);
  for (bool fromCache : {false, true}) {
    SCOPED_TRACE(fromCache ? "still part from a cache" : "cleared and drawn again");
    Image frame(344, 56);
    lnx::paintDrawing(frame.cr, view.draw(measurer, 0), measurer);
    EXPECT_NE(frame.at(16, 28).a, whole.at(16, 28).a) << "at rest the dot is opaque";
    cairo_rectangle(frame.cr, area.x, area.y, area.width, area.height);
    cairo_clip(frame.cr);
    cairo_set_operator(frame.cr, CAIRO_OPERATOR_SOURCE);
    if (fromCache)
      cairo_set_source_surface(frame.cr, still.surface, 0, 0);
    else
      cairo_set_source_rgba(frame.cr, 0, 0, 0, 0);
    cairo_paint(frame.cr);
    cairo_set_operator(frame.cr, CAIRO_OPERATOR_OVER);
    lnx::paintDrawing(frame.cr, fromCache ? parts->moving : grown, measurer);

    int differing = 0;
    for (int y = 0; y < 56; ++y)
      for (int x = 0; x < 344; ++x) {
        auto a = frame.at(x, y), b = whole.at(x, y);
        if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) ++differing;
      }
    EXPECT_EQ(differing, 0);
  }

  // A still item drawn after a moving one and over the area: no cache can stand for it.
  draw::List covered = grown;
  covered.add(draw::FillRect{{0, 0, 40, 56}, draw::white});
  EXPECT_FALSE(lnx::partForAnimation(covered, area, measurer));
}

TEST(OverlayRenderingTest, EveryItemPaintsInsideItsBounds) {
  // An item whose bounds fall short would be left out of, or cut off in, a partial repaint.
  lnx::PangoTextMeasurer measurer;
  auto model = std::make_shared<FixedModel>();
  HUDView hud(model);
  hud.pulsing = true;
  hud.refresh(model->start + std::chrono::seconds(9 * 60 + 7));
  auto screens = std::make_shared<fakes::FakeScreens>();
  screens->list = {{{0, 0, 960, 540}, {0, 0, 960, 540}, true}};
  CountdownView countdown(screens);
  countdown.remaining = 3;
  draw::List items = hud.draw(measurer, 1);
  for (auto& item : countdown.draw({960, 540}, measurer).items) items.items.push_back(item);
  PickerView picker(screens);
  picker.hovered = PickerCandidate{.windowID = 1, .frame = {200, 100, 500, 300}, .appName = "Example"};
  picker.hovered->icon = std::make_shared<const PixelImage>(PixelImage::filled(8, 8, 0xFF0000FF));
  for (auto& item : picker.draw({960, 540}, measurer).items) items.items.push_back(item);

  for (std::size_t n = 0; n < items.items.size(); ++n) {
    Image alone(960, 540);
    draw::List one;
    one.items.push_back(items.items[n]);
    lnx::paintDrawing(alone.cr, one, measurer);
    Box inked;
    for (int y = 0; y < 540; ++y)
      for (int x = 0; x < 960; ++x)
        if (alone.at(x, y).a > 0) {
          inked.minX = std::min(inked.minX, x), inked.maxX = std::max(inked.maxX, x);
          inked.minY = std::min(inked.minY, y), inked.maxY = std::max(inked.maxY, y);
        }
    ASSERT_FALSE(inked.empty()) << "item " << n;
    // Pixel x spans x..x+1: every inked pixel overlaps the bounds.
    const geo::Rect b = lnx::paintedBounds(items.items[n], measurer);
    EXPECT_GT(inked.minX + 1, b.minX()) << "item " << n;
    EXPECT_GT(inked.minY + 1, b.minY()) << "item " << n;
    EXPECT_LT(inked.maxX, b.maxX()) << "item " << n;
    EXPECT_LT(inked.maxY, b.maxY()) << "item " << n;
  }
}

// A panel on the X server: animation frames change the moving part by themselves, and once
// the view asks for a redraw they draw it over the new still part, not a stale copy.
TEST(OverlayRenderingTest, OnScreenAnimationFramesDrawOverTheCurrentStillPart) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(lnx::ensureGtk());
  auto queue = std::make_shared<lnx::GLibMainQueue>();
  auto overlays = lnx::makeGtkOverlays(std::make_shared<lnx::X11InputMonitor>(queue));
  const draw::Color red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, yellow{1, 1, 0, 1};
  draw::Color still = blue;
  const geo::Rect frame{300, 200, 120, 60};
  auto panel = overlays->makePanel({.frame = frame,
                                    .level = OverlayPanel::Level::screenSaver,
                                    .animationInterval = 0.05,
                                    .animatedArea = geo::Rect{14, 14, 32, 32}});
  panel->setPainter([&](geo::Size size, double seconds) {
    draw::List list;
    list.add(draw::FillRect{{0, 0, size.width, size.height}, still});
    list.add(draw::FillRect{{20, 20, 20, 20}, static_cast<int>(seconds / 0.2) % 2 ? green : red});
    return list;
  });
  // The colour on screen at a point of the panel.
  auto seen = [&](int x, int y) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), static_cast<int>(frame.x) + x,
                                                 static_cast<int>(frame.y) + y, 1, 1);
    if (!shot) return draw::Color{-1, -1, -1, -1};
    const guchar* p = gdk_pixbuf_read_pixels(shot);
    draw::Color c{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, 1};
    g_object_unref(shot);
    return c;
  };
  auto shows = [&](int x, int y, draw::Color c) {
    auto s = seen(x, y);
    return std::abs(s.red - c.red) < 0.1 && std::abs(s.green - c.green) < 0.1 &&
           std::abs(s.blue - c.blue) < 0.1;
  };
  auto pulsesTwice = [&] {
    for (auto c : {red, green, red})
      if (!testing::runMainLoopUntil(
              *queue, [&] { return shows(30, 30, c); }, 10s))
        return false;
    return true;
  };

  panel->orderFront();
  ASSERT_TRUE(pulsesTwice()) << "the moving part changes with no redraw asked for";
  EXPECT_TRUE(shows(80, 30, blue));
  EXPECT_TRUE(shows(16, 16, blue));

  still = yellow;
  panel->setNeedsDisplay();
  ASSERT_TRUE(testing::runMainLoopUntil(
      *queue, [&] { return shows(80, 30, yellow); }, 10s));
  ASSERT_TRUE(pulsesTwice());
  EXPECT_TRUE(shows(16, 16, yellow)) << "around the moving part, inside the animated area";
  EXPECT_TRUE(shows(80, 30, yellow));
  panel->orderOut();
}

TEST(OverlayRenderingTest, PickerLeavesTheHoveredWindowClearAndDrawsItsOutlineCardIconAndButton) {
  lnx::PangoTextMeasurer measurer;
  auto screens = std::make_shared<fakes::FakeScreens>();
  screens->list = {{{0, 0, 1200, 800}, {0, 0, 1200, 800}, true}};
  PickerView view(screens);
  PickerCandidate window{
      .windowID = 7, .frame = {100, 100, 600, 400}, .appName = "Example", .title = "Notes"};
  window.icon = std::make_shared<const PixelImage>(PixelImage::filled(56, 56, 0xFF00FF00));
  window.pixelSize = {600, 400};
  view.hovered = window;
  Image image(1200, 800);
  lnx::paintDrawing(image.cr, view.draw({1200, 800}, measurer), measurer);
  image.save("picker.png");

  EXPECT_NEAR(image.at(20, 20).a, 0.55 * 255, 2) << "dimmed outside the window";
  EXPECT_EQ(image.at(140, 150).a, 0) << "clear inside it";
  EXPECT_NEAR(image.at(101, 101).a, 0.55 * 255, 2) << "the hole has rounded corners";
  auto outline = image.at(102, 300);
  EXPECT_EQ(outline.a, 255);
  EXPECT_NEAR(outline.r, 255, 2);
  EXPECT_NEAR(outline.g, 0.478 * 255, 2);

  // The card: 300 by 172 centred on the window (250..550 by 214..386), white, with a shadow
  // below it where the window is otherwise clear.
  const geo::Rect card = PickerView::cardRect({100, 100, 600, 400});
  EXPECT_EQ(image.at(static_cast<int>(card.minX()) + 30, static_cast<int>(card.minY()) + 10).r, 255);
  EXPECT_GT(image.at(static_cast<int>(card.midX()), static_cast<int>(card.maxY()) + 4).a, 20) << "shadow";
  EXPECT_EQ(image.at(static_cast<int>(card.midX()), static_cast<int>(card.maxY()) + 60).a, 0);
  auto icon = image.at(static_cast<int>(card.midX()), static_cast<int>(card.minY()) + 22 + 28);
  EXPECT_GT(icon.g, 240);
  EXPECT_LT(icon.r, 20) << "the icon, 22 points below the card's top";
  auto button =
      image.at(static_cast<int>(view.buttonRect.minX()) + 6, static_cast<int>(view.buttonRect.midY()));
  EXPECT_NEAR(button.g, 0.478 * 255, 2);
  // Between the dot and the button's round end (beyond which the white card shows).
  Box label =
      image.whiteIn(static_cast<int>(view.buttonRect.minX()) + 30, static_cast<int>(view.buttonRect.minY()),
                    static_cast<int>(view.buttonRect.maxX()) - 18, static_cast<int>(view.buttonRect.maxY()));
  ASSERT_FALSE(label.empty());
  EXPECT_NEAR(label.midX(), view.buttonRect.midX() + 14, 4) << "right of the dot";

  // The hint, white on its dark pill, centred at the foot of the main screen.
  Box hint = image.whiteIn(0, 800 - 48 - 38, 1200, 800 - 48);
  ASSERT_FALSE(hint.empty());
  EXPECT_NEAR(hint.midX(), 600, 4);
}

}  // namespace
}  // namespace quillory
