#pragma once
// What an overlay view draws, as plain values: the views of src/overlays/ describe their
// picture as a list of shapes and texts with their geometry, and a backend paints the list
// (src/platform/linux/gtk/ with cairo and pango). The logic keeps its geometry testable
// without a toolkit, and there is one painter for every view.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Color.hpp"
#include "platform/PixelImage.hpp"
#include "platform/ViewGeometry.hpp"

namespace quillory::draw {

enum class Weight { regular, medium, semibold, bold, black };

// The system's user-interface font at a size in points.
struct Font {
  double size = 13;
  Weight weight = Weight::regular;
  bool monospacedDigits = false;  // every digit as wide as the others, so counters do not jitter
  bool operator==(const Font&) const = default;
};

struct FillRect {
  geo::Rect rect;
  Color color;
};
// A rounded rectangle; a radius of half the height makes a capsule.
struct FillRoundedRect {
  geo::Rect rect;
  double radius = 0;
  Color color;
};
// The outline of a rounded rectangle, drawn inside its edge.
struct StrokeRoundedRect {
  geo::Rect rect;
  double radius = 0;
  double lineWidth = 1;
  Color color;
};
struct FillEllipse {
  geo::Rect rect;
  Color color;
};
// A rectangle filled everywhere except inside a rounded hole, which stays as clear as what
// lies below the view (a window shown through a dimmed screen).
struct FillRectWithHole {
  geo::Rect rect;
  std::optional<geo::Rect> hole;
  double holeRadius = 0;
  Color color;
};
// The soft shadow a rounded rectangle casts, `offset` away from it (y down), fading out over
// `blur` points.
struct Shadow {
  geo::Rect rect;
  double radius = 0;
  geo::Point offset;
  double blur = 0;
  Color color;
};
// A picture scaled into a rectangle.
struct Image {
  geo::Rect rect;
  std::shared_ptr<const PixelImage> image;
};
// One line of text whose measured box (TextMeasurer::measure) has its top-left at origin.
struct Text {
  std::string text;
  Font font;
  geo::Point origin;
  Color color;
};

using Item = std::variant<FillRect, FillRoundedRect, StrokeRoundedRect, FillEllipse, FillRectWithHole, Shadow,
                          Image, Text>;

// Items in painting order, in the view's own space (origin top-left, y down).
struct List {
  std::vector<Item> items;
  template <class T>
  void add(T item) {
    items.emplace_back(std::move(item));
  }
  // Copies of the texts, in order (what a reader of the picture would read).
  std::vector<Text> texts() const {
    std::vector<Text> out;
    for (auto& i : items)
      if (auto* t = std::get_if<Text>(&i)) out.push_back(*t);
    return out;
  }
};

// Measures one line of text as the painter will draw it. Main thread.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual geo::Size measure(std::string_view text, const Font& font) const = 0;
};

}  // namespace quillory::draw
