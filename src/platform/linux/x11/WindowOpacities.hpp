#pragma once
#include <X11/Xlib.h>

#include <optional>
#include <unordered_map>

#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

// How opaque each top-level window shows on screen. Only a compositing manager honours
// _NET_WM_WINDOW_OPACITY; without one X paints every window opaque. Whether one runs and
// each window's opacity are read once and then followed from events (the manager's
// selection changing hands, PropertyNotify on the windows asked about), so a window that
// fades is right and a frame costs no round trip. Capture thread only.
class WindowOpacities {
 public:
  struct Change {
    bool compositing = false;  // a compositing manager started or stopped
    Window topLevel = 0;       // the window whose opacity changed; 0: none
  };

  // `fixesEventBase`: the XFIXES extension's first event code on this connection.
  WindowOpacities(X11Connection& conn, int fixesEventBase);

  // Whether a compositing manager paints the screen.
  bool compositing() const { return compositing_; }
  // The opacity the screen gives a top-level window, 0...1: its own _NET_WM_WINDOW_OPACITY,
  // else its client's (window managers copy the client's onto the frame, and some set the
  // frame's alone, as for inactive windows); 1 without a compositing manager.
  double of(Window topLevel);
  // Takes an event about compositing or an opacity; nothing for any other event.
  std::optional<Change> handle(const XEvent& event);
  // Reads the window again when next asked (it was destroyed, remapped or reparented).
  void forget(Window topLevel);

 private:
  struct Known {
    Window client = 0;
    std::optional<double> own, clients;
  };
  Known& known(Window topLevel);

  X11Connection& conn_;
  int fixesEventBase_;
  Atom selection_, opacity_;
  bool compositing_ = false;
  std::unordered_map<Window, Known> known_;  // by top-level
};

}  // namespace quillory::lnx
