#pragma once
#include <cairo.h>
#include <pango/pangocairo.h>

#include <string_view>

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
  // A layout of one line of text for drawing with this context's settings.
  PangoLayout* layout(std::string_view text, const draw::Font& font) const;

 private:
  PangoContext* context_;
};

// Paints a drawing list onto a cairo context whose user space is the view's space.
void paintDrawing(cairo_t* cr, const draw::List& list, const PangoTextMeasurer& measurer);

}  // namespace quillory::lnx
