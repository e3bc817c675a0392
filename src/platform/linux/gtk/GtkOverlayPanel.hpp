#pragma once
#include <memory>

#include "platform/Overlays.hpp"
#include "platform/linux/gtk/DrawingPainter.hpp"

namespace quillory::lnx {

// Main thread. One overlay panel as a GTK window (see GtkOverlays); `measurer` must outlive it.
std::unique_ptr<OverlayPanel> makeGtkOverlayPanel(const OverlayPanel::Config& config,
                                                  const PangoTextMeasurer& measurer);

}  // namespace quillory::lnx
