/*
 * Paints a list of drawing items onto a cairo context, using Pango for text, and works out which
 * pixels each item can touch. PangoTextMeasurer keeps a bounded cache of layouts keyed by text and
 * font. Each call hands out a new reference that the caller must unref, and measuring, bounds and
 * painting all fetch layouts through it. paintedBounds and pixelsCovering turn items into areas to
 * repaint. partForAnimation splits a list into the items inside an animated area and the rest.
 * paintDrawing skips shapes that lie outside the current clip and paints each remaining item
 * between its own save and restore.
 */
#include "platform/linux/gtk/DrawingPainter.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace quillory::lnx {

namespace {

// The return after the switch covers values outside the enumeration.
PangoWeight pangoWeight(draw::Weight w) {
  switch (w) {
    case draw::Weight::regular:
      return PANGO_WEIGHT_NORMAL;
    case draw::Weight::medium:
      return PANGO_WEIGHT_MEDIUM;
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

// Clamps the radius to half the shorter side so the corner arcs never overlap; a radius that is
// zero or less after clamping gives a plain rectangle. The new sub-path keeps the first arc from
// joining a path already begun, so a hole can be added to an outer rectangle.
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
  // With metric hinting off, measured sizes stay fractional instead of being rounded to whole
  // pixels.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
}

PangoTextMeasurer::~PangoTextMeasurer() {
  for (auto& [key, layout] : layouts_) g_object_unref(layout);
  g_object_unref(context_);
}

// The family is always Sans, so the key holds only the text, weight, size and tabular digits. A
// cache hit returns one more reference, so the cache and the caller each hold their own.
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
  // An absolute size is in device units, scaled by PANGO_SCALE.
  pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (font.monospacedDigits) {
    PangoAttrList* attrs = pango_attr_list_new();
    // tnum gives every digit the same advance, so a number such as a clock's keeps its width as
    // its digits change.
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

namespace {

// Cairo's antialiasing may tint the pixel next to a shape's edge.
constexpr double antialiasMargin = 1;

geo::Rect inflated(const geo::Rect& r, double by) {
  return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

// The text's inked and logical boxes together, placed so the logical box's top-left is at
// the item's origin.
geo::Rect textBounds(const draw::Text& text, PangoLayout* layout) {
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  auto rect = [&](const PangoRectangle& r) {
    // Shifts both boxes by minus the logical box's position, so the logical top-left lands on
    // origin; the ink may still reach left of or above it.
    return geo::Rect{static_cast<double>(r.x - logical.x) / PANGO_SCALE + text.origin.x,
                     static_cast<double>(r.y - logical.y) / PANGO_SCALE + text.origin.y,
                     static_cast<double>(r.width) / PANGO_SCALE, static_cast<double>(r.height) / PANGO_SCALE};
  };
  return inflated(rect(logical).united(rect(ink)), antialiasMargin);
}

// Text gives an empty rect here; paintedBounds and paintDrawing measure text through its layout
// instead. The widest ring paintShadow draws grows by at most 0.2 times the blur (4 for a blur of
// 20), well within the blur plus margin taken here.
geo::Rect shapeBounds(const draw::Item& item) {
  return std::visit(
      [](const auto& i) -> geo::Rect {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, draw::Text>)
          return {};  // needs its layout: textBounds()
        else if constexpr (std::is_same_v<T, draw::Shadow>)
          return inflated(i.rect.offsetBy(i.offset.x, i.offset.y), i.blur + antialiasMargin);
        else
          return inflated(i.rect, antialiasMargin);
      },
      item);
}

struct Extents {
  double x1, y1, x2, y2;
  // The comparisons are strict, so rectangles that only share an edge do not meet.
  bool meets(const geo::Rect& r) const {
    return r.maxX() > x1 && r.minX() < x2 && r.maxY() > y1 && r.minY() < y2;
  }
};

// Cairo has no blur: the shadow is a stack of ever larger, fainter rounded rectangles whose
// alphas add up to the shadow's, which reads as a soft edge at overlay sizes.
void paintShadow(cairo_t* cr, const draw::Shadow& s) {
  // With a blur of 20, ring k grows by k and is inflated by k - 5, so the ten rings run from 5
  // inside the offset rectangle to 4 outside it. Each ring gets a tenth of the alpha.
  constexpr int steps = 10;
  const geo::Rect base = s.rect.offsetBy(s.offset.x, s.offset.y);
  for (int k = 0; k < steps; ++k) {
    const double grow = s.blur / 2 * (static_cast<double>(k) / steps);
    setColor(cr, s.color.withAlpha(s.color.alpha / steps));
    roundedRectPath(cr, inflated(base, grow - s.blur / 4), s.radius + grow);
    cairo_fill(cr);
  }
}

void paintImage(cairo_t* cr, const draw::Image& i) {
  // Returns before any surface is made when there is nothing to show.
  if (!i.image || i.image->empty() || i.rect.width <= 0 || i.rect.height <= 0) return;
  // The picture's rows are BGRA premultiplied, as cairo's ARGB32 lays them out.
  auto* data = const_cast<unsigned char*>(i.image->pixels.data());
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      data, CAIRO_FORMAT_ARGB32, i.image->width, i.image->height, static_cast<int>(i.image->bytesPerRow()));
  // Scaling filters blur the picture's edge outwards: keep it inside its rectangle.
  cairo_rectangle(cr, i.rect.x, i.rect.y, i.rect.width, i.rect.height);
  cairo_clip(cr);
  cairo_translate(cr, i.rect.x, i.rect.y);
  // Maps the picture's pixel grid onto the rectangle: a picture 200 pixels wide in a rectangle 100
  // wide gets a scale of 0.5. The clip, translation and scale last until the caller's
  // cairo_restore.
  cairo_scale(cr, i.rect.width / i.image->width, i.rect.height / i.image->height);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_surface_destroy(surface);
}

}  // namespace

// Text needs its layout to know its extent; every other item's bounds come from its geometry
// alone.
geo::Rect paintedBounds(const draw::Item& item, const PangoTextMeasurer& measurer) {
  if (const auto* text = std::get_if<draw::Text>(&item)) {
    PangoLayout* layout = measurer.layout(text->text, text->font);
    geo::Rect bounds = textBounds(*text, layout);
    g_object_unref(layout);
    return bounds;
  }
  return shapeBounds(item);
}

// Adds a margin, then rounds outwards to whole pixels. For example, x from 10.3 to 20.6 becomes
// 9.3 to 21.6, which covers pixels 9 to 22, a width of 13.
cairo_rectangle_int_t pixelsCovering(const geo::Rect& rect) {
  const geo::Rect r = inflated(rect, antialiasMargin);
  const int x0 = static_cast<int>(std::floor(r.minX())), y0 = static_cast<int>(std::floor(r.minY()));
  const int x1 = static_cast<int>(std::ceil(r.maxX())), y1 = static_cast<int>(std::ceil(r.maxY()));
  return {x0, y0, x1 - x0, y1 - y0};
}

// Items wholly inside the area go to moving and the rest to still, each list keeping the original
// order. It returns nullopt when an item outside the area overlaps it after a moving item: that
// item would have to be painted above a moving one, and two separate lists cannot keep that order.
std::optional<AnimationParts> partForAnimation(const draw::List& list, const cairo_rectangle_int_t& area,
                                               const PangoTextMeasurer& measurer) {
  const Extents a{static_cast<double>(area.x), static_cast<double>(area.y),
                  static_cast<double>(area.x + area.width), static_cast<double>(area.y + area.height)};
  AnimationParts parts;
  for (const auto& item : list.items) {
    const geo::Rect b = paintedBounds(item, measurer);
    // Touching the area's border still counts as inside.
    if (b.minX() >= a.x1 && b.maxX() <= a.x2 && b.minY() >= a.y1 && b.maxY() <= a.y2) {
      parts.moving.items.push_back(item);
    } else {
      if (!parts.moving.items.empty() && a.meets(b)) return std::nullopt;
      parts.still.items.push_back(item);
    }
  }
  return parts;
}

void paintDrawing(cairo_t* cr, const draw::List& list, const PangoTextMeasurer& measurer) {
  // The current clip's extents decide what is skipped. Shapes are tested before their save; text
  // is tested only once its layout is fetched inside the visit.
  Extents clip{};
  cairo_clip_extents(cr, &clip.x1, &clip.y1, &clip.x2, &clip.y2);
  for (const auto& item : list.items) {
    if (!std::holds_alternative<draw::Text>(item) && !clip.meets(shapeBounds(item))) continue;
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
            // Draws a unit circle scaled to the rectangle. The path is kept across the restore, so
            // the fill uses the unscaled matrix. The restore also drops the colour, so it is set
            // again, and the new save pairs with the restore after the visit.
            cairo_translate(cr, i.rect.midX(), i.rect.midY());
            cairo_scale(cr, i.rect.width / 2, i.rect.height / 2);
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            cairo_restore(cr);  // fill in unscaled space
            cairo_save(cr);
            setColor(cr, i.color);
            cairo_fill(cr);
          } else if constexpr (std::is_same_v<T, draw::FillRectWithHole>) {
            setColor(cr, i.color);
            // Under even-odd, the hole is enclosed twice and so counts as outside, leaving it
            // unpainted.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_rectangle(cr, i.rect.x, i.rect.y, i.rect.width, i.rect.height);
            if (i.hole) roundedRectPath(cr, *i.hole, i.holeRadius);
            cairo_fill(cr);
          } else if constexpr (std::is_same_v<T, draw::Shadow>) {
            paintShadow(cr, i);
          } else if constexpr (std::is_same_v<T, draw::Image>) {
            paintImage(cr, i);
          } else if constexpr (std::is_same_v<T, draw::Text>) {
            PangoLayout* layout = measurer.layout(i.text, i.font);
            // Text is culled here, once its layout gives its bounds; the early return still
            // reaches the restore after the visit.
            if (!clip.meets(textBounds(i, layout))) {
              g_object_unref(layout);
              return;
            }
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            setColor(cr, i.color);
            // Offsets by minus the logical box's position so the logical top-left lands on origin,
            // as in textBounds.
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
