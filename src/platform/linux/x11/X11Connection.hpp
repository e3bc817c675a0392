#pragma once
#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/Error.hpp"

namespace quillory::lnx {

// A private X connection for one worker (a capture stream, a listing) whose protocol and
// I/O errors never reach Xlib's defaults: those print and end the process, while a
// recorder must survive a minimised window (NameWindowPixmap answers BadMatch) and a
// server that goes away. Errors are collected per connection and read through X11Trap.
//
// Xlib's error handlers are process-wide. Ours is installed when a connection opens and
// hands errors of every other connection to the handler it replaced (GDK's, usually), so
// it coexists with toolkits. Each connection is used by one thread at a time.
class X11Connection {
 public:
  // Any thread. Opens $DISPLAY (or `name`).
  static Result<std::unique_ptr<X11Connection>> open(const char* name = nullptr);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const { return dpy_; }
  Window root() const { return DefaultRootWindow(dpy_); }
  // Whether the connection broke (server gone, client killed). Thread-safe.
  bool broken() const { return broken_->load(); }
  // Interned atom, cached by Xlib. Owner thread.
  Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }

  // Owner thread. Protocol errors seen on this connection with a request serial at or
  // after `serial` (the error code of the first one; 0 when none).
  int firstErrorSince(unsigned long serial) const;

 private:
  explicit X11Connection(Display* dpy);
  Display* dpy_;
  std::shared_ptr<std::atomic<bool>> broken_;
};

// A connection kept between uses: `kept`, opened on first use and again after it broke.
// Under the lock that serialises the uses of `kept`.
Result<X11Connection*> keptOpen(std::unique_ptr<X11Connection>& kept);

// Scope that catches the protocol errors of the requests made inside it. Owner thread.
//   X11Trap trap(conn); XCompositeNameWindowPixmap(...); if (trap.failed()) ...
class X11Trap {
 public:
  explicit X11Trap(const X11Connection& conn);
  // Waits for the server to answer everything sent so far (one round trip) and returns
  // the first error code, or 0. Also true after the connection broke.
  int sync();
  bool failed() { return sync() != 0; }
  // Like sync() without its round trip, for use right after a request that waited for its
  // reply: the server answers in order, so every earlier error has arrived by then.
  int afterReply() const;
  bool replyFailed() const { return afterReply() != 0; }

 private:
  const X11Connection& conn_;
  unsigned long start_;
};

}  // namespace quillory::lnx
