#include "platform/linux/x11/X11Connection.hpp"

#include <deque>
#include <unordered_map>

#include "platform/Guarded.hpp"

namespace quillory::lnx {
namespace {

struct Seen {
  unsigned long serial;
  int code;
};
struct Entry {
  std::deque<Seen> errors;  // newest last; a short memory is enough for a trap's scope
  std::shared_ptr<std::atomic<bool>> broken;
};

// Our connections, and the handlers we chain to for every other.
struct Handlers {
  std::unordered_map<Display*, Entry> connections;
  XErrorHandler previousError = nullptr;
  XIOErrorHandler previousIOError = nullptr;
};
Guarded<Handlers>& handlers() {
  static Guarded<Handlers> h;
  return h;
}

int onError(Display* dpy, XErrorEvent* event) {
  // The handler to chain to: none for an error of ours, kept here.
  XErrorHandler chain = handlers().with([&](Handlers& h) -> XErrorHandler {
    auto it = h.connections.find(dpy);
    if (it == h.connections.end()) return h.previousError;
    auto& errors = it->second.errors;
    errors.push_back({event->serial, event->error_code});
    if (errors.size() > 64) errors.pop_front();
    return nullptr;
  });
  return chain ? chain(dpy, event) : 0;
}

int onIOError(Display* dpy) {
  XIOErrorHandler chain = handlers().with([&](Handlers& h) -> XIOErrorHandler {
    auto it = h.connections.find(dpy);
    if (it == h.connections.end()) return h.previousIOError;
    it->second.broken->store(true);
    return nullptr;  // Xlib goes on to this display's exit handler, which returns
  });
  return chain ? chain(dpy) : 0;
}

// Returning (instead of exit()) leaves the display marked dead: later requests fail fast.
void onIOErrorExit(Display*, void*) {}

}  // namespace

Result<std::unique_ptr<X11Connection>> X11Connection::open(const char* name) {
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return fail("Cannot open the X display " + std::string(XDisplayName(name)) + ".");
  return std::unique_ptr<X11Connection>(new X11Connection(dpy));
}

X11Connection::X11Connection(Display* dpy) : dpy_(dpy), broken_(std::make_shared<std::atomic<bool>>(false)) {
  handlers().with([&](Handlers& h) {
    h.connections[dpy_] = Entry{{}, broken_};
    // A toolkit opened after us may have replaced our handlers; take them back, chaining.
    XErrorHandler oldError = XSetErrorHandler(onError);
    if (oldError != onError) h.previousError = oldError;
    XIOErrorHandler oldIO = XSetIOErrorHandler(onIOError);
    if (oldIO != onIOError) h.previousIOError = oldIO;
    XSetIOErrorExitHandler(dpy_, onIOErrorExit, nullptr);
  });
}

X11Connection::~X11Connection() {
  // Errors raised while closing still land in our entry; a new connection that got the
  // same Display* in the meantime owns the entry then, and keeps it.
  XCloseDisplay(dpy_);
  handlers().with([&](Handlers& h) {
    auto it = h.connections.find(dpy_);
    if (it != h.connections.end() && it->second.broken == broken_) h.connections.erase(it);
  });
}

int X11Connection::firstErrorSince(unsigned long serial) const {
  return handlers().with([&](const Handlers& h) {
    auto it = h.connections.find(dpy_);
    if (it == h.connections.end()) return 0;
    for (const auto& e : it->second.errors)
      if (e.serial >= serial) return e.code;
    return 0;
  });
}

X11Trap::X11Trap(const X11Connection& conn) : conn_(conn), start_(NextRequest(conn.display())) {}

int X11Trap::sync() {
  if (conn_.broken()) return -1;
  XSync(conn_.display(), False);
  if (conn_.broken()) return -1;
  return conn_.firstErrorSince(start_);
}

int X11Trap::afterReply() const {
  if (conn_.broken()) return -1;
  return conn_.firstErrorSince(start_);
}

Result<X11Connection*> keptOpen(std::unique_ptr<X11Connection>& kept) {
  if (kept && kept->broken()) kept.reset();
  if (!kept) {
    auto opened = X11Connection::open();
    if (!opened) return std::unexpected(opened.error());
    kept = std::move(*opened);
  }
  return kept.get();
}

}  // namespace quillory::lnx
