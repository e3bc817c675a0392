#pragma once
#include <X11/Xlib.h>

#include <vector>

#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

// The root's children in stacking order, kept current from the root's structure events
// rather than re-read (a window drag sends a ConfigureNotify per motion; re-reading the
// tree each time would cost a round trip per window). Capture thread only.
class WindowStack {
 public:
  struct Entry {
    Window window = 0;
    PixelRect rect;  // outer rectangle (border included), root coordinates
    int border = 0;
    bool viewable = false;
    bool overrideRedirect = false;
    // Set when the window's contents were replaced by a new pixmap (mapped, resized):
    // whoever named the old one names it again. Cleared by the reader.
    bool pixmapStale = true;
  };

  // Reads the current tree and selects SubstructureNotify on the root.
  explicit WindowStack(X11Connection& conn);

  // Applies a structure event of the root's children. Returns whether it changed what is
  // on screen (position, size, stacking or visibility).
  bool handle(const XEvent& event);

  const std::vector<Entry>& entries() const { return entries_; }  // bottom to top
  Entry* find(Window w);

 private:
  void placeAbove(std::size_t index, Window above);
  X11Connection& conn_;
  std::vector<Entry> entries_;
};

}  // namespace quillory::lnx
