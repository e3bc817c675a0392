#include "platform/linux/gtk/DrawingPainter.hpp"

#include <cmath>
#include <type_traits>

namespace quillory::lnx {

namespace {

PangoWeight pangoWeight(draw::Weight w) {
  switch (w) {
    case draw::Weight::regular:
      return PANGO_WEIGHT_NORMAL;
    case draw::Weight::semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case draw::Weight::bold:
      return PANGO_WEIGHT_BOLD;
    case draw::Weight::black:
      return PANGO_WEIGHT_HEAVY;
  }
  return PANGO_WEIGHT_NORMAL;
}

void setColor(cairo_t* cr, const draw::Color& c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

void roundedRectPath(cairo_t* cr, const geo::Rect& r, double radius) {
  radius = std::min({radius, r.width / 2, r.height / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

PangoTextMeasurer::PangoTextMeasurer() {
  context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
  // Grey-scale antialiasing: the text is drawn on translucent panels, where sub-pixel
  // colour fringes would show.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
}

PangoTextMeasurer::~PangoTextMeasurer() {
  for (auto& [key, layout] : layouts_) g_object_unref(layout);
  g_object_unref(context_);
}

PangoLayout* PangoTextMeasurer::layout(std::string_view text, const draw::Font& font) const {
  LayoutKey key{std::string(text), static_cast<int>(font.weight), font.size, font.monospacedDigits};
  if (auto it = layouts_.find(key); it != layouts_.end()) return PANGO_LAYOUT(g_object_ref(it->second));
  // A clock's text changes every second: start afresh rather than grow without end.
  if (layouts_.size() >= 64) {
    for (auto& [k, l] : layouts_) g_object_unref(l);
    layouts_.clear();
  }
  PangoLayout* layout = pango_layout_new(context_);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, "Sans");
  pango_font_description_set_weight(desc, pangoWeight(font.weight));
  pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (font.monospacedDigits) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum 1"));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  layouts_.emplace(std::move(key), layout);
  return PANGO_LAYOUT(g_object_ref(layout));
}

geo::Size PangoTextMeasurer::measure(std::string_view text, const draw::Font& font) const {
  PangoLayout* l = layout(text, font);
  PangoRectangle logical;
  pango_layout_get_extents(l, nullptr, &logical);
  g_object_unref(l);
  return {static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

void paintDrawing(cairo_t* cr, const draw::List& list, const PangoTextMeasurer& measurer) {
  for (const auto& item : list.items) {
    cairo_save(cr);
    std::visit(
        [&](const auto& i) {
          using T = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<T, draw::FillRect>) {
            setColor(cr, i.color);
            cairo_rectangle(cr, i.rect.x, i.rect.y, i.rect.width, i.rect.height);
            cairo_fill(cr);
          } else if constexpr (std::is_same_v<T, draw::FillRoundedRect>) {
            setColor(cr, i.color);
            roundedRectPath(cr, i.rect, i.radius);
            cairo_fill(cr);
          } else if constexpr (std::is_same_v<T, draw::StrokeRoundedRect>) {
            // Inside the shape: the line's centre runs half its width in from the edge.
            const double h = i.lineWidth / 2;
            setColor(cr, i.color);
            cairo_set_line_width(cr, i.lineWidth);
            roundedRectPath(
                cr, {i.rect.x + h, i.rect.y + h, i.rect.width - i.lineWidth, i.rect.height - i.lineWidth},
                i.radius - h);
            cairo_stroke(cr);
          } else if constexpr (std::is_same_v<T, draw::FillEllipse>) {
            setColor(cr, i.color);
            cairo_translate(cr, i.rect.midX(), i.rect.midY());
            cairo_scale(cr, i.rect.width / 2, i.rect.height / 2);
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            cairo_restore(cr);  // fill in unscaled space
            cairo_save(cr);
            setColor(cr, i.color);
            cairo_fill(cr);
          } else if constexpr (std::is_same_v<T, draw::Text>) {
            PangoLayout* layout = measurer.layout(i.text, i.font);
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            setColor(cr, i.color);
            cairo_move_to(cr, i.origin.x - static_cast<double>(logical.x) / PANGO_SCALE,
                          i.origin.y - static_cast<double>(logical.y) / PANGO_SCALE);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
          }
        },
        item);
    cairo_restore(cr);
  }
}

}  // namespace quillory::lnx
