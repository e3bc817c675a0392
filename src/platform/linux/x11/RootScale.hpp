#pragma once
// Root pixels and points. X11 speaks root pixels only; everything the Linux backends hand
// to the logic is in points (GlobalRect's space: points = root pixels / scale, the scale
// being Xft.dpi / 96), so that a click, an element's frame and the display's bounds in
// one sidecar can be compared. Every conversion between the two spaces is one of these.
#include <vector>

#include "platform/Geometry.hpp"
#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

// `scale` is xftScale's answer (Monitors.hpp).

// A root pixel coordinate or length in points.
double toPoints(double pixels, double scale);
GlobalRect toPoints(const PixelRect& pixels, double scale);
// The root pixel that holds a point (a pixel's own point converts back to that pixel,
// whatever rounding the division left).
int pixelAt(double points, double scale);
// The root pixels that cover a rectangle of points: rounded outward. A display's part
// comes out from the display's own top-left pixel.
PixelRect toPixels(const GlobalRect& points, double scale);
PixelRect toPixels(const DisplayRect& points, double scale);

// The windowing toolkit's pixels per point. GTK lays out in pixels of its own: root pixels
// divided by its whole window scale (GDK_SCALE, the settings daemon's scaling factor),
// which a desktop sets apart from Xft.dpi. Without it (the usual case on X11) a toolkit
// pixel is a root pixel and a point at Xft.dpi 192 spans two of them.
double toolkitPixelsPerPoint(double scale, int toolkitScale);

// The window scale an application's accessibility answers are in. GTK 3 answers AT-SPI
// in its own pixels, so under a window scale its positions are root pixels divided by it;
// most toolkits answer in root pixels (scale 1). `reported`: the extents the application
// gives its top-level windows; `onScreen`: where the window system shows its windows, each
// with and without the window manager's frame (toolkits disagree which they report). The
// scale that brings a reported window closest to one on screen; 1 when none compares.
int reportedWindowScale(const std::vector<PixelRect>& reported, const std::vector<PixelRect>& onScreen);

}  // namespace quillory::lnx
