#pragma once
#include <algorithm>
#include <cmath>

namespace quillory {

// A rectangle in points in the global display space: origin at the top-left of the main
// display, y downwards. On X11 a point is a root-window pixel divided by the display's
// scale factor (SystemInfo::scaleFactor; 1.0 unless Xft.dpi says otherwise).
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

}  // namespace quillory
