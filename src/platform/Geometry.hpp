#pragma once
// The coordinate spaces the logic meets, one rectangle type each, and every conversion
// between them (at the end of this file; GeometryTest holds their cases). All of them have
// y growing downwards.
//
//   GlobalRect   points in the global display space: origin at the top-left of the main
//                display. Window listings, accessibility frames, clicks and every frame a
//                sidecar stores ("x", "y", "width", "height") are in it. On X11 a point is
//                a root-window pixel divided by the display's scale factor
//                (SystemInfo::scaleFactor; 1.0 unless Xft.dpi says otherwise).
//   DisplayRect  points from one display's own top-left corner: the part of a display a
//                stream captures.
//   geo::Rect    the windowing toolkit's pixels (ViewGeometry.hpp): screens, the pointer
//                and overlay panels, globally, and a view's drawing from the view's own
//                top-left corner. Screens::pixelsPerPoint of them make one point.
// Root pixels exist only inside the X11 backend (RootScale.hpp converts them).
#include <algorithm>
#include <cmath>

#include "platform/ViewGeometry.hpp"

namespace quillory {

struct GlobalRect {
  double x = 0, y = 0, width = 0, height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool isNull() const { return width <= 0 || height <= 0; }

  // Smallest rectangle holding both; a null side is ignored.
  GlobalRect unionWith(const GlobalRect& o) const {
    if (o.isNull()) return *this;
    if (isNull()) return o;
    double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
  }
  // Common part; {0,0,0,0} when they do not overlap.
  GlobalRect intersection(const GlobalRect& o) const {
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  // Rounded outward to whole points.
  GlobalRect integral() const {
    if (isNull()) return {};
    double x0 = std::floor(minX()), y0 = std::floor(minY());
    return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
  }
  bool operator==(const GlobalRect&) const = default;
};

struct DisplayRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DisplayRect&) const = default;
};

// ---- conversions ------------------------------------------------------------------------

// A global rectangle seen from a display whose frame is `display`.
inline DisplayRect inDisplay(const GlobalRect& global, const GlobalRect& display) {
  return {global.x - display.minX(), global.y - display.minY(), global.width, global.height};
}

// Global toolkit pixels in the space of a view whose top-left corner is at `viewOrigin`.
inline geo::Rect inView(const geo::Rect& global, geo::Point viewOrigin) {
  return global.offsetBy(-viewOrigin.x, -viewOrigin.y);
}
inline geo::Point inView(geo::Point global, geo::Point viewOrigin) {
  return {global.x - viewOrigin.x, global.y - viewOrigin.y};
}

// Points in the toolkit's global pixels: every coordinate scaled, no rounding.
inline geo::Rect toToolkitPixels(const GlobalRect& points, double pixelsPerPoint) {
  const double k = pixelsPerPoint;
  return {points.x * k, points.y * k, points.width * k, points.height * k};
}

}  // namespace quillory
