#include "platform/linux/x11/RootScale.hpp"

#include <cmath>

namespace quillory::lnx {

namespace {
// Far below a pixel, far above what a division and a multiplication lose.
constexpr double kRoundingSlack = 1e-6;
}  // namespace

double toPoints(double pixels, double scale) { return pixels / scale; }

GlobalRect toPoints(const XRect& r, double scale) {
  return {toPoints(r.x, scale), toPoints(r.y, scale), toPoints(r.width, scale), toPoints(r.height, scale)};
}

int pixelAt(double points, double scale) {
  return static_cast<int>(std::floor(points * scale + kRoundingSlack));
}

XRect toPixels(const GlobalRect& r, double scale) {
  const int x0 = pixelAt(r.minX(), scale), y0 = pixelAt(r.minY(), scale);
  const int x1 = static_cast<int>(std::ceil(r.maxX() * scale - kRoundingSlack)),
            y1 = static_cast<int>(std::ceil(r.maxY() * scale - kRoundingSlack));
  return XRect{x0, y0, x1 - x0, y1 - y0};
}

double toolkitPixelsPerPoint(double scale, int toolkitScale) {
  return toolkitScale > 1 ? scale / toolkitScale : scale;
}

}  // namespace quillory::lnx
