#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <optional>

#include "platform/linux/x11/Compositor.hpp"

namespace quillory::lnx {

// The pointer's image (XFixes, fetched again only when the cursor changes shape) and its
// position. Motion is learnt from XInput 2 raw motion events, so an idle pointer costs
// next to nothing; a slow poll catches warps, which send none. Capture thread only.
class CursorSource {
 public:
  // `fixesEventBase`: XFixes' first event code; `xiOpcode`: XInput's major opcode, or 0
  // when the server has no XInput 2 (the position is then read at every frame).
  CursorSource(X11Connection& conn, int fixesEventBase, int xiOpcode);
  ~CursorSource();
  CursorSource(const CursorSource&) = delete;
  CursorSource& operator=(const CursorSource&) = delete;

  // Takes a cursor-change or raw-motion event; false for any other.
  bool handle(XEvent& event);
  // Whether the shape or position may have changed since the last current().
  bool changed() const { return shapeStale_ || moved_ || !xiOpcode_; }
  // Asks where the pointer is (one round trip) and notes a move: warps (XWarpPointer, what
  // xdotool does) send no raw motion.
  void poll();
  // The cursor as it is now (one round trip for the position, one more after a shape
  // change); nothing when it is hidden or the pointer is on another screen.
  std::optional<Compositor::Cursor> current();

 private:
  void fetchShape();
  X11Connection& conn_;
  Display* dpy_;
  int fixesEventBase_;
  int xiOpcode_;
  bool shapeStale_ = true;
  bool moved_ = true;
  Pixmap pixmap_ = None;
  Picture picture_ = None;
  int width_ = 0, height_ = 0, xhot_ = 0, yhot_ = 0;
  int pointerX_ = -1, pointerY_ = -1;
  std::optional<Compositor::Cursor> last_;
};

}  // namespace quillory::lnx
