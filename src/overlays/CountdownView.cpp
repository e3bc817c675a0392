/*
 * Builds the countdown's picture as a draw list for the panel to paint. A full-size dimming fill
 * goes first; the number and caption are placed from the main screen's frame, shifted into the
 * view's space by `origin`, and from the measured sizes of their texts. Without screens or a main
 * screen, the list stops at the dimming.
 */
#include "overlays/CountdownView.hpp"

#include "platform/Geometry.hpp"

namespace quillory {

std::string CountdownView::captionText(int number) {
  return "Recording starts in " + std::to_string(number) + "\u2026 \u00B7 Esc to cancel";
}

draw::List CountdownView::draw(geo::Size size, const draw::TextMeasurer& measurer) const {
  draw::List list;
  list.add(draw::FillRect{{0, 0, size.width, size.height}, dimming});
  auto main = screens_ ? screens_->mainScreen() : std::nullopt;
  if (!main) return list;
  // The main screen in the view's space: the view's top-left is the union's top-left.
  const geo::Rect screen = inView(main->frame, origin);

  // `shownNumber()` keeps the number at 1 or more, so a `remaining` that has already dropped to 0
  // before the panel is taken down still draws "1".
  const std::string number = std::to_string(shownNumber());
  const geo::Size n = measurer.measure(number, numberFont);
  list.add(draw::Text{
      number, numberFont, {screen.midX() - n.width / 2, screen.midY() - n.height / 2}, draw::white});

  const std::string caption = captionText(shownNumber());
  const geo::Size c = measurer.measure(caption, captionFont);
  // The caption is centred horizontally, and its box ends `captionGap` (56) points above the main
  // screen's bottom edge, whatever its measured height.
  list.add(draw::Text{caption,
                      captionFont,
                      {screen.midX() - c.width / 2, screen.maxY() - captionGap - c.height},
                      draw::white.withAlpha(0.85)});
  return list;
}

}  // namespace quillory
