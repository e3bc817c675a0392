/*
 * Builds overlay panels and Esc watching on top of GTK. Panels come from makeGtkOverlayPanel and
 * share this object's pango measurer. Esc is reported through the X11 input reader. The pointer
 * position is read from GDK's default seat.
 */
#include "platform/linux/gtk/GtkOverlays.hpp"

#include <gtk/gtk.h>

#include "platform/linux/gtk/GtkOverlayPanel.hpp"

namespace quillory::lnx {

namespace {

// Esc as the shared input reader sees it; removed with this object.
class EscapeMonitor final : public KeyMonitor {
 public:
  EscapeMonitor(std::weak_ptr<X11InputMonitor> input, InputMonitor::Token token)
      : input_(std::move(input)), token_(token) {}
  // The weak pointer lets this monitor outlive the input reader; once the reader is gone there is
  // nothing to remove.
  ~EscapeMonitor() override {
    if (auto input = input_.lock()) input->removeMonitor(token_);
  }

 private:
  std::weak_ptr<X11InputMonitor> input_;
  InputMonitor::Token token_;
};

}  // namespace

GtkOverlays::GtkOverlays(std::shared_ptr<X11InputMonitor> keys) : keys_(std::move(keys)) {}

std::unique_ptr<OverlayPanel> GtkOverlays::makePanel(const OverlayPanel::Config& config) {
  return makeGtkOverlayPanel(config, measurer_);
}

std::unique_ptr<KeyMonitor> GtkOverlays::monitorEscape(std::function<void()> onEscape) {
  if (!keys_) return nullptr;
  auto token = keys_->addEscapeMonitor(std::move(onEscape));
  // No token means the reader did not add the monitor, so the caller gets null, just as it does
  // when there is no reader.
  if (!token) return nullptr;
  return std::make_unique<EscapeMonitor>(keys_, *token);
}

std::optional<geo::Point> GtkOverlays::pointerLocation() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  // Reads the position in root-window coordinates, in GTK's units; the screen out-parameter is not
  // wanted.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return geo::Point{static_cast<double>(x), static_cast<double>(y)};
}

}  // namespace quillory::lnx
