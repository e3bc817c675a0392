#include "overlays/PickerView.hpp"

#include <cmath>

namespace quillory {

namespace {

// Rounded outward to whole points, so the card's edges fall on pixel boundaries.
geo::Rect integral(const geo::Rect& r) {
  const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
  return {x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0};
}

// A line of text centred horizontally on `midX` whose box ends `fromTop` points below `top`:
// the card's lines are placed by where their boxes end, whatever their heights.
draw::Text lineEndingAt(std::string text, const draw::Font& font, double midX, double top, double fromTop,
                        draw::Color color, const draw::TextMeasurer& measurer) {
  const geo::Size s = measurer.measure(text, font);
  return draw::Text{std::move(text), font, {midX - s.width / 2, top + fromTop - s.height}, color};
}

// Card shadow: black at 0.35, 6 points below the card, blurred over 28.
constexpr draw::Color cardShadow{0, 0, 0, 0.35};
constexpr geo::Point cardShadowOffset{0, 6};
constexpr double cardShadowBlur = 28;

}  // namespace

std::string PickerView::detailText(const PickerCandidate& candidate) {
  // Whole numbers, truncated: a frame of 800.7 points reads 800.
  const auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
  std::string size = whole(candidate.pixelSize.width) + " \u00D7 " + whole(candidate.pixelSize.height);
  return candidate.title.empty() ? size : candidate.title + " \u00B7 " + size;
}

geo::Rect PickerView::cardRect(const geo::Rect& window) {
  return integral({window.midX() - cardSize.width / 2, window.midY() - cardSize.height / 2, cardSize.width,
                   cardSize.height});
}

geo::Rect PickerView::buttonRectIn(const geo::Rect& card) {
  return {card.midX() - buttonSize.width / 2, card.maxY() - 18 - buttonSize.height, buttonSize.width,
          buttonSize.height};
}

PickerView::Hover PickerView::syncHover(std::optional<geo::Point> pointer) {
  Hover hover;
  if (pointer && buttonRect.contains(toView(*pointer))) {
    hover.overButton = true;  // the highlight holds while the pointer is on its button
    return hover;
  }
  const StackEntry* front = nullptr;
  if (pointer)
    for (const auto& entry : stack)
      if (entry.frame.contains(*pointer)) {
        front = &entry;
        break;
      }
  auto candidate = front ? candidates.find(front->windowID) : candidates.end();
  if (candidate != candidates.end()) {
    if (!hovered || hovered->windowID != candidate->first) {
      hovered = candidate->second;
      hover.needsDisplay = true;
      // The pointer may already be where this window's button is about to be drawn, and no
      // further motion need come (a jump, a warp): its shape follows the card now.
      hover.overButton = pointer && buttonRectIn(cardRect(toView(hovered->frame))).contains(toView(*pointer));
    }
  } else if (hovered) {
    hovered.reset();
    hover.needsDisplay = true;
  }
  return hover;
}

PickerView::Hover PickerView::mouseDown(geo::Point at, std::optional<geo::Point> pointer) {
  if (hovered && buttonRect.contains(at)) {
    if (onPick) onPick(hovered->windowID);
    return {.overButton = true};
  }
  // Clicking the highlighted window itself does not pick it.
  return syncHover(pointer);
}

draw::List PickerView::draw(geo::Size size, const draw::TextMeasurer& measurer) {
  draw::List list;
  const geo::Rect bounds{0, 0, size.width, size.height};
  if (!hovered) {
    list.add(draw::FillRectWithHole{bounds, std::nullopt, outlineRadius, dimming});
    buttonRect = {};
  } else {
    const geo::Rect window = toView(hovered->frame);
    list.add(draw::FillRectWithHole{bounds, window, outlineRadius, dimming});
    list.add(draw::StrokeRoundedRect{window, outlineRadius, outlineWidth, accent});
    drawCard(list, *hovered, window, measurer);
  }
  drawHint(list, measurer);
  return list;
}

void PickerView::drawCard(draw::List& list, const PickerCandidate& candidate, const geo::Rect& window,
                          const draw::TextMeasurer& measurer) {
  const geo::Rect card = cardRect(window);
  list.add(draw::Shadow{card, cardRadius, cardShadowOffset, cardShadowBlur, cardShadow});
  list.add(draw::FillRoundedRect{card, cardRadius, draw::white});
  if (candidate.icon) list.add(draw::Image{{card.midX() - 28, card.minY() + 22, 56, 56}, candidate.icon});
  list.add(lineEndingAt(candidate.appName, appNameFont, card.midX(), card.minY(), 92, ink, measurer));
  list.add(lineEndingAt(detailText(candidate), detailFont, card.midX(), card.minY(), 112, softInk, measurer));

  buttonRect = buttonRectIn(card);
  const geo::Rect& button = buttonRect;
  list.add(draw::FillRoundedRect{button, button.height / 2, accent});
  list.add(draw::FillEllipse{{button.minX() + 18, button.midY() - 5, 10, 10}, draw::white});
  // The label sits right of centre, leaving room for the dot.
  list.add(lineEndingAt(buttonLabel, buttonFont, button.midX() + 14, button.minY(), button.height - 13,
                        draw::white, measurer));
}

void PickerView::drawHint(draw::List& list, const draw::TextMeasurer& measurer) const {
  auto main = screens_ ? screens_->mainScreen() : std::nullopt;
  if (!main) return;
  const geo::Rect screen = toView(main->frame);
  const geo::Size text = measurer.measure(hintText, hintFont);
  const double width = text.width + 36, height = 38;
  const geo::Rect pill = integral({screen.midX() - width / 2, screen.maxY() - 48 - height, width, height});
  list.add(draw::FillRoundedRect{pill, height / 2, hintFill});
  list.add(lineEndingAt(hintText, hintFont, pill.midX(), pill.minY(), 24, draw::white, measurer));
}

}  // namespace quillory
