#pragma once
#include <cairo.h>
#include <pango/pangocairo.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/Drawing.hpp"

namespace quillory::lnx {

// Measures text with pango the way paintDrawing() draws it: the system's sans-serif face at
// an absolute size in pixels (one point is one logical pixel). Main thread (or any single
// thread for off-screen rendering).
class PangoTextMeasurer final : public draw::TextMeasurer {
 public:
  PangoTextMeasurer();
  ~PangoTextMeasurer() override;
  PangoTextMeasurer(const PangoTextMeasurer&) = delete;
  PangoTextMeasurer& operator=(const PangoTextMeasurer&) = delete;

  geo::Size measure(std::string_view text, const draw::Font& font) const override;
  // A layout of one line of text for drawing with this context's settings; the caller
  // owns the reference it gets.
  PangoLayout* layout(std::string_view text, const draw::Font& font) const;

 private:
  PangoContext* context_;
  // Shaping is most of what a redraw costs, and a panel redraws the same few texts many
  // times a second: layouts are kept by text and font.
  using LayoutKey = std::tuple<std::string, int, double, bool>;
  mutable std::map<LayoutKey, PangoLayout*> layouts_;
};

// The functions below run on the thread that uses the measurer (the main thread).

// Paints a drawing list onto a cairo context whose user space is the view's space. Items
// wholly outside the context's clip are left out: a repaint of a small area neither shapes
// nor sends the texts it does not touch.
void paintDrawing(cairo_t* cr, const draw::List& list, const PangoTextMeasurer& measurer);

// Every point that paintDrawing() may touch for the item, antialiasing included, in the
// view's space.
geo::Rect paintedBounds(const draw::Item& item, const PangoTextMeasurer& measurer);

// A picture parted for an animation that changes only `area` (pixels): `moving`, the items
// wholly inside it, and `still`, the others, which a frame can take from a cache of their
// pixels. Absent when that would change the picture: a still item painted after a moving
// one overlaps the area.
struct AnimationParts {
  draw::List still, moving;
};
std::optional<AnimationParts> partForAnimation(const draw::List& list, const cairo_rectangle_int_t& area,
                                               const PangoTextMeasurer& measurer);

// The whole pixels that a rectangle of the view's space touches, with a pixel's room around
// it for antialiasing: what to invalidate so that a change inside the rectangle repaints.
cairo_rectangle_int_t pixelsCovering(const geo::Rect& rect);

}  // namespace quillory::lnx
