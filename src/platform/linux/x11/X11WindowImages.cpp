#include "platform/linux/x11/X11WindowImages.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/linux/x11/IconTheme.hpp"
#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Redirection asks covered windows to draw their hidden parts again; their owners answer
// within a few frames, later on a loaded machine. The first image waits until every window
// that was covered has drawn once and then no window has drawn for kQuiet, but never longer
// than kSettleLimit (a hung owner never draws, an animated window never goes quiet).
constexpr auto kQuiet = 60ms;
constexpr auto kSettleLimit = 2000ms;

// One shared-memory segment reused for every read, grown when a larger window comes.
class ShmBuffer {
 public:
  explicit ShmBuffer(X11Connection& conn) : conn_(conn) {}
  ~ShmBuffer() { release(); }

  // The pixels of `drawable` (width by height, `depth` 24 or 32) as packed BGRA; nothing
  // when shared memory is not available or the read failed.
  std::optional<PixelImage> read(Drawable drawable, Visual* visual, int depth, int width, int height) {
    Display* dpy = conn_.display();
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return std::nullopt;
    std::optional<PixelImage> out;
    const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * height;
    if (image->bits_per_pixel == 32 && ensure(bytes)) {
      info = segment_;
      image->data = segment_.shmaddr;
      X11Trap trap(conn_);
      if (XShmGetImage(dpy, drawable, image, 0, 0, AllPlanes) && !trap.replyFailed())
        out = packedImage(reinterpret_cast<const std::uint8_t*>(image->data), width, height,
                          static_cast<std::size_t>(image->bytes_per_line));
    }
    image->data = nullptr;  // the segment's memory, not Xlib's
    XDestroyImage(image);
    return out;
  }

 private:
  bool ensure(std::size_t bytes) {
    if (attached_ && bytes <= size_) return true;
    release();
    segment_ = XShmSegmentInfo{};
    segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment_.shmid < 0) return false;
    segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      segment_.shmaddr = nullptr;
      return false;
    }
    segment_.readOnly = False;
    X11Trap trap(conn_);
    XShmAttach(conn_.display(), &segment_);
    bool failed = trap.failed();
    shmctl(segment_.shmid, IPC_RMID, nullptr);  // freed once both sides let go
    if (failed) {
      shmdt(segment_.shmaddr);
      segment_.shmaddr = nullptr;
      return false;
    }
    attached_ = true;
    size_ = bytes;
    return true;
  }
  void release() {
    if (attached_ && !conn_.broken()) {
      X11Trap trap(conn_);
      XShmDetach(conn_.display(), &segment_);
      trap.sync();
    }
    if (segment_.shmaddr) shmdt(segment_.shmaddr);
    segment_ = XShmSegmentInfo{};
    attached_ = false;
    size_ = 0;
  }

  X11Connection& conn_;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
  std::size_t size_ = 0;
};

// Plain XGetImage, for servers without MIT-SHM (slow for large windows, but correct).
std::optional<PixelImage> readSlowly(X11Connection& conn, Drawable drawable, int width, int height) {
  X11Trap trap(conn);
  XImage* image = XGetImage(conn.display(), drawable, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  std::optional<PixelImage> out;
  if (image && !trap.replyFailed() && image->bits_per_pixel == 32)
    out = packedImage(reinterpret_cast<const std::uint8_t*>(image->data), width, height,
                      static_cast<std::size_t>(image->bytes_per_line));
  if (image) XDestroyImage(image);
  return out;
}

class X11Session final : public WindowImages::Session {
 public:
  static Result<std::unique_ptr<WindowImages::Session>> open() {
    auto conn = X11Connection::open();
    if (!conn) return std::unexpected(conn.error());
    Display* dpy = (*conn)->display();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(dpy, &event, &error))
      return fail("Window images need the X server's Composite extension.");
    XCompositeQueryVersion(dpy, &major, &minor);
    if (major == 0 && minor < 2) return fail("Window images need Composite 0.2 or later.");
    std::unique_ptr<X11Session> session(new X11Session(std::move(*conn)));
    session->hasShm_ = XShmQueryExtension(dpy);
    session->hasDamage_ = XDamageQueryExtension(dpy, &session->damageBase_, &error);
    session->watchCoveredWindows();
    X11Trap trap(*session->conn_);
    // Automatic redirection: every top-level keeps its whole picture in a pixmap of its
    // own while this connection lives, covered parts included; the server still paints the
    // screen itself.
    XCompositeRedirectSubwindows(dpy, session->conn_->root(), CompositeRedirectAutomatic);
    if (trap.failed()) return fail("The X server refused to keep window pictures for thumbnails.");
    return std::unique_ptr<WindowImages::Session>(std::move(session));
  }

  ~X11Session() override { shm_.reset(); }

  Result<PixelImage> captureWindow(const ShareableWindow& window, int width, int height) override {
    if (width <= 0 || height <= 0) return fail("A window image needs a size.");
    if (conn_->broken()) return fail("The connection to the X server was lost.");
    if (!settled_) settle();
    Display* dpy = conn_->display();
    Window top = topLevelOf(*conn_, static_cast<Window>(window.windowID));
    if (!top) return fail("The window no longer exists.");
    XWindowAttributes a{};
    {
      X11Trap trap(*conn_);
      if (!XGetWindowAttributes(dpy, top, &a) || trap.replyFailed())
        return fail("The window no longer exists.");
    }
    if (a.map_state != IsViewable) return fail("The window is not on screen, so it has no picture.");
    if (a.depth != 24 && a.depth != 32) return fail("The window's pixel format cannot be read.");
    const int w = a.width + 2 * a.border_width, h = a.height + 2 * a.border_width;
    X11Trap trap(*conn_);
    Pixmap pixmap = XCompositeNameWindowPixmap(dpy, top);
    if (trap.failed()) return fail("The window's picture cannot be read.");
    std::optional<PixelImage> full;
    if (hasShm_) {
      if (!shm_) shm_ = std::make_unique<ShmBuffer>(*conn_);
      full = shm_->read(pixmap, a.visual, a.depth, w, h);
    }
    if (!full) full = readSlowly(*conn_, pixmap, w, h);
    XFreePixmap(dpy, pixmap);  // no wait: an error here changes nothing, the next trap skips it
    if (!full) return fail("The window's picture cannot be read.");
    if (a.depth == 24)  // the fourth byte of a 24-bit picture is padding, not alpha
      for (std::size_t i = 3; i < full->pixels.size(); i += 4) full->pixels[i] = 0xFF;
    return scaledImage(*full, width, height);
  }

 private:
  explicit X11Session(std::unique_ptr<X11Connection> conn) : conn_(std::move(conn)) {}

  // Before redirecting: damage reports for every shown top-level, and which of them are
  // partly covered by one above (those must draw again before their picture is whole).
  void watchCoveredWindows() {
    if (!hasDamage_) return;
    Display* dpy = conn_->display();
    auto tops = listTopLevels(*conn_);
    X11Trap trap(*conn_);
    for (std::size_t i = 0; i < tops.size(); ++i) {
      if (!tops[i].viewable || tops[i].overrideRedirect) continue;
      damages_[tops[i].window] = XDamageCreate(dpy, tops[i].window, XDamageReportNonEmpty);
      for (std::size_t j = i + 1; j < tops.size(); ++j)
        if (tops[j].viewable && !tops[i].rect.intersected(tops[j].rect).empty()) {
          covered_.insert(tops[i].window);
          break;
        }
    }
    trap.sync();
  }

  // Waits for the covered windows' owners to repaint (see kQuiet).
  void settle() {
    settled_ = true;
    if (!hasDamage_) return;
    Display* dpy = conn_->display();
    const auto start = Clock::now();
    auto lastDrawn = start;
    while (!conn_->broken()) {
      auto now = Clock::now();
      if (now - start >= kSettleLimit || (covered_.empty() && now - lastDrawn >= kQuiet)) break;
      auto until =
          covered_.empty() ? std::min(lastDrawn + kQuiet, start + kSettleLimit) : start + kSettleLimit;
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      if (!XPending(dpy))
        poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
      while (!conn_->broken() && XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == damageBase_ + XDamageNotify) {
          auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&ev);
          XDamageSubtract(dpy, notify->damage, None, None);  // re-arms the report
          covered_.erase(notify->drawable);
          lastDrawn = Clock::now();
        }
      }
    }
    if (conn_->broken()) return;
    X11Trap trap(*conn_);
    for (auto& [w, damage] : damages_) XDamageDestroy(dpy, damage);
    trap.sync();
    damages_.clear();
  }

  std::unique_ptr<X11Connection> conn_;
  std::unique_ptr<ShmBuffer> shm_;
  bool hasShm_ = false;
  bool hasDamage_ = false;
  int damageBase_ = 0;
  bool settled_ = false;
  std::unordered_map<Window, Damage> damages_;
  std::unordered_set<Window> covered_;  // not yet drawn since redirection
};

// The best image of _NET_WM_ICON for `size`: the smallest at least that large, else the
// largest. Colours arrive straight (not premultiplied) as ARGB in longs.
std::optional<PixelImage> netWmIcon(X11Connection& conn, Window window, int size) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11Trap trap(conn);
  // Up to 4 M items: a 1024×1024 icon and a few smaller ones.
  if (XGetWindowProperty(conn.display(), window, conn.atom("_NET_WM_ICON"), 0, 1L << 22, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) != Success ||
      trap.replyFailed() || !data || format != 32) {
    if (data) XFree(data);
    return std::nullopt;
  }
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::size_t bestAt = 0;
  unsigned long bestW = 0, bestH = 0;
  for (std::size_t i = 0; i + 2 <= count;) {
    unsigned long w = items[i], h = items[i + 1];
    if (w == 0 || h == 0 || w > 4096 || h > 4096 || w * h > count - i - 2) break;  // malformed: stop
    bool better = bestW == 0 || (bestW < static_cast<unsigned long>(size)
                                     ? w > bestW
                                     : (w >= static_cast<unsigned long>(size) && w < bestW));
    if (better) {
      bestAt = i + 2;
      bestW = w;
      bestH = h;
    }
    i += 2 + w * h;
  }
  std::optional<PixelImage> out;
  if (bestW > 0) {
    PixelImage image{static_cast<int>(bestW), static_cast<int>(bestH), {}};
    image.pixels.resize(bestW * bestH * 4);
    for (std::size_t p = 0; p < bestW * bestH; ++p) {
      auto argb = static_cast<std::uint32_t>(items[bestAt + p]);
      unsigned a = argb >> 24;
      auto pre = [a](unsigned c) { return static_cast<std::uint8_t>((c * a + 127) / 255); };
      image.pixels[p * 4] = pre(argb & 0xFF);
      image.pixels[p * 4 + 1] = pre((argb >> 8) & 0xFF);
      image.pixels[p * 4 + 2] = pre((argb >> 16) & 0xFF);
      image.pixels[p * 4 + 3] = static_cast<std::uint8_t>(a);
    }
    out = std::move(image);
  }
  XFree(data);
  return out;
}

}  // namespace

Result<std::unique_ptr<WindowImages::Session>> X11WindowImages::openSession() { return X11Session::open(); }

std::optional<PixelImage> X11WindowImages::applicationIcon(const ShareableApplication& application,
                                                           int size) {
  if (application.processID > 0) {
    if (auto conn = X11Connection::open()) {
      for (const auto& w : listClientWindows(**conn, false)) {
        if (w.pid != application.processID) continue;
        if (auto icon = netWmIcon(**conn, w.client, size)) return scaledImage(*icon, size, size);
      }
    }
  }
  if (!codec_) return std::nullopt;
  auto file = themeIconFile(application.bundleIdentifier, size);
  if (!file) return std::nullopt;
  auto icon = codec_->decodeFile(*file);
  if (!icon || icon->empty()) return std::nullopt;
  return scaledImage(*icon, size, size);
}

}  // namespace quillory::lnx
