#include "platform/linux/x11/XConnection.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>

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

// Guards the registry and the handlers we chain to.
std::mutex registryMutex;
std::unordered_map<Display*, Entry>& registry() {
  static std::unordered_map<Display*, Entry> r;
  return r;
}
XErrorHandler previousError = nullptr;
XIOErrorHandler previousIOError = nullptr;

int onError(Display* dpy, XErrorEvent* event) {
  XErrorHandler chain;
  {
    std::lock_guard lock(registryMutex);
    auto it = registry().find(dpy);
    if (it != registry().end()) {
      auto& errors = it->second.errors;
      errors.push_back({event->serial, event->error_code});
      if (errors.size() > 64) errors.pop_front();
      return 0;
    }
    chain = previousError;
  }
  return chain ? chain(dpy, event) : 0;
}

int onIOError(Display* dpy) {
  XIOErrorHandler chain;
  {
    std::lock_guard lock(registryMutex);
    auto it = registry().find(dpy);
    if (it != registry().end()) {
      it->second.broken->store(true);
      return 0;  // Xlib goes on to this display's exit handler, which returns
    }
    chain = previousIOError;
  }
  return chain ? chain(dpy) : 0;
}

// Returning (instead of exit()) leaves the display marked dead: later requests fail fast.
void onIOErrorExit(Display*, void*) {}

}  // namespace

Result<std::unique_ptr<XConnection>> XConnection::open(const char* name) {
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return fail("Cannot open the X display " + std::string(XDisplayName(name)) + ".");
  return std::unique_ptr<XConnection>(new XConnection(dpy));
}

XConnection::XConnection(Display* dpy) : dpy_(dpy), broken_(std::make_shared<std::atomic<bool>>(false)) {
  std::lock_guard lock(registryMutex);
  registry()[dpy_] = Entry{{}, broken_};
  // A toolkit opened after us may have replaced our handlers; take them back, chaining.
  XErrorHandler oldError = XSetErrorHandler(onError);
  if (oldError != onError) previousError = oldError;
  XIOErrorHandler oldIO = XSetIOErrorHandler(onIOError);
  if (oldIO != onIOError) previousIOError = oldIO;
  XSetIOErrorExitHandler(dpy_, onIOErrorExit, nullptr);
}

XConnection::~XConnection() {
  // Errors raised while closing still land in our entry; a new connection that got the
  // same Display* in the meantime owns the entry then, and keeps it.
  XCloseDisplay(dpy_);
  std::lock_guard lock(registryMutex);
  auto it = registry().find(dpy_);
  if (it != registry().end() && it->second.broken == broken_) registry().erase(it);
}

int XConnection::firstErrorSince(unsigned long serial) const {
  std::lock_guard lock(registryMutex);
  auto it = registry().find(dpy_);
  if (it == registry().end()) return 0;
  for (const auto& e : it->second.errors)
    if (e.serial >= serial) return e.code;
  return 0;
}

XTrap::XTrap(const XConnection& conn) : conn_(conn), start_(NextRequest(conn.display())) {}

int XTrap::sync() {
  if (conn_.broken()) return -1;
  XSync(conn_.display(), False);
  if (conn_.broken()) return -1;
  return conn_.firstErrorSince(start_);
}

int XTrap::afterReply() const {
  if (conn_.broken()) return -1;
  return conn_.firstErrorSince(start_);
}

Result<XConnection*> keptOpen(std::unique_ptr<XConnection>& kept) {
  if (kept && kept->broken()) kept.reset();
  if (!kept) {
    auto opened = XConnection::open();
    if (!opened) return std::unexpected(opened.error());
    kept = std::move(*opened);
  }
  return kept.get();
}

}  // namespace quillory::lnx
