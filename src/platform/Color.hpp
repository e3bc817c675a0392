#pragma once

namespace quillory::draw {

// A colour with components in 0...1: what overlays draw with and what fills the margins
// of a recorded application's windows.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Color&) const = default;
  Color withAlpha(double a) const { return {red, green, blue, a}; }
};
inline constexpr Color white{1, 1, 1, 1};

}  // namespace quillory::draw
