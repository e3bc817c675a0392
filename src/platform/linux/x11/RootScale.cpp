/*
 * Converts between root pixels and points by dividing or multiplying by the Xft scale. A pixel
 * position rounds down and a rectangle's far edge rounds up, so a rectangle of points maps to
 * every pixel it touches. reportedWindowScale infers a toolkit's whole window scale by comparing
 * the window extents it reports with where the windows are on screen.
 */
#include "platform/linux/x11/RootScale.hpp"

#include <cmath>

namespace quillory::lnx {

namespace {
// GDK's window scale is a whole number; desktops offer 1 to 3.
constexpr int kLargestWindowScale = 4;

// Far below a pixel, far above what a division and a multiplication lose.
constexpr double kRoundingSlack = 1e-6;

// Example at scale 1.5: x 1 and width 2 give x0 = floor(1.5) = 1 and x1 = ceil(4.5) = 5, so the
// width is 4.
PixelRect coveringPixels(double x, double y, double width, double height, double scale) {
  const int x0 = pixelAt(x, scale), y0 = pixelAt(y, scale);
  const int x1 = static_cast<int>(std::ceil((x + width) * scale - kRoundingSlack)),
            y1 = static_cast<int>(std::ceil((y + height) * scale - kRoundingSlack));
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

double toPoints(double pixels, double scale) { return pixels / scale; }

GlobalRect toPoints(const PixelRect& r, double scale) {
  return {toPoints(r.x, scale), toPoints(r.y, scale), toPoints(r.width, scale), toPoints(r.height, scale)};
}

int pixelAt(double points, double scale) {
  // The slack lifts a product such as 0.9999999, which dividing a pixel by the scale and
  // multiplying back can leave, to the pixel it came from.
  return static_cast<int>(std::floor(points * scale + kRoundingSlack));
}

PixelRect toPixels(const GlobalRect& r, double scale) {
  return coveringPixels(r.x, r.y, r.width, r.height, scale);
}
PixelRect toPixels(const DisplayRect& r, double scale) {
  return coveringPixels(r.x, r.y, r.width, r.height, scale);
}

double toolkitPixelsPerPoint(double scale, int toolkitScale) {
  // A toolkit scale of 1 or below leaves the scale as it is. Example: scale 2 with toolkit scale 2
  // gives 1.
  return toolkitScale > 1 ? scale / toolkitScale : scale;
}

int reportedWindowScale(const std::vector<PixelRect>& reported, const std::vector<PixelRect>& onScreen) {
  int best = 1;
  double bestDistance = -1;
  for (const PixelRect& r : reported) {
    if (r.empty()) continue;
    for (const PixelRect& s : onScreen)
      for (int k = 1; k <= kLargestWindowScale; ++k) {
        // The sum of absolute differences in position and size after multiplying the reported
        // rectangle by k. Example: reported 0,0,960,540 against 0,0,1920,1080 scores 0 at k 2.
        const double d = std::abs(double(r.x) * k - s.x) + std::abs(double(r.y) * k - s.y) +
                         std::abs(double(r.width) * k - s.width) + std::abs(double(r.height) * k - s.height);
        // A strict less-than keeps the smaller k on ties.
        if (bestDistance < 0 || d < bestDistance) {
          best = k;
          bestDistance = d;
        }
      }
  }
  return best;
}

}  // namespace quillory::lnx
