/*
 * Keeps the pointer's image and position ready for the compositor while talking to the server as
 * little as possible. handle() turns XFixes cursor-change events into a stale shape and XInput 2
 * raw motion into a move flag, and poll() sets the same flag when a query finds the pointer
 * elsewhere. current() queries only when a flag is set or XInput 2 is absent. Each shape change is
 * uploaded once into a depth-32 pixmap with an ARGB32 picture. current() hands that picture out
 * until the next fetch frees it.
 */
#include "platform/linux/x11/CursorSource.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <vector>

namespace quillory::lnx {

CursorSource::CursorSource(X11Connection& conn, int fixesEventBase, int xiOpcode)
    : conn_(conn), dpy_(conn.display()), fixesEventBase_(fixesEventBase), xiOpcode_(xiOpcode) {
  // Without this subscription no XFixesCursorNotify arrives, so the shape would stay as first
  // fetched.
  XFixesSelectCursorInput(dpy_, conn.root(), XFixesDisplayCursorNotifyMask);
  if (xiOpcode_) {
    // Raw motion is selected for all master pointers only; any other XInput event that still
    // arrives is swallowed by handle() without effect.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISelectEvents(dpy_, conn.root(), &mask, 1);
  }
}

CursorSource::~CursorSource() {
  // On a broken connection the server side is gone, and requests would only fail.
  if (conn_.broken()) return;
  if (picture_) XRenderFreePicture(dpy_, picture_);
  if (pixmap_) XFreePixmap(dpy_, pixmap_);
}

bool CursorSource::handle(XEvent& event) {
  if (event.type == fixesEventBase_ + XFixesCursorNotify) {
    shapeStale_ = true;
    return true;
  }
  if (xiOpcode_ && event.type == GenericEvent && event.xcookie.extension == xiOpcode_) {
    // Raw events carry no position worth decoding: the next frame asks for it.
    if (event.xcookie.evtype == XI_RawMotion) moved_ = true;
    return true;
  }
  return false;
}

void CursorSource::fetchShape() {
  // Cleared before the request, so a failed fetch is not retried until the next shape change, and
  // the previous picture stays in use.
  shapeStale_ = false;
  X11Trap trap(conn_);
  XFixesCursorImage* img = XFixesGetCursorImage(dpy_);
  if (!img || trap.replyFailed()) {
    if (img) XFree(img);
    return;
  }
  if (picture_) XRenderFreePicture(dpy_, picture_);
  if (pixmap_) XFreePixmap(dpy_, pixmap_);
  picture_ = None;
  pixmap_ = None;
  width_ = img->width;
  height_ = img->height;
  xhot_ = img->xhot;
  yhot_ = img->yhot;
  if (width_ > 0 && height_ > 0) {
    // Xlib hands the premultiplied ARGB pixels as longs.
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(width_) * height_);
    // Narrows each long to 32 bits, because an XImage of depth 32 expects 4-byte pixels and longs
    // may be wider.
    for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<std::uint32_t>(img->pixels[i]);
    pixmap_ = XCreatePixmap(dpy_, conn_.root(), width_, height_, 32);
    XImage* ximage = XCreateImage(dpy_, nullptr, 32, ZPixmap, 0, reinterpret_cast<char*>(argb.data()), width_,
                                  height_, 32, width_ * 4);
    GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
    XPutImage(dpy_, pixmap_, gc, ximage, 0, 0, 0, 0, width_, height_);
    XFreeGC(dpy_, gc);
    // Detached so that XDestroyImage does not free the vector's buffer.
    ximage->data = nullptr;
    XDestroyImage(ximage);
    picture_ =
        XRenderCreatePicture(dpy_, pixmap_, XRenderFindStandardFormat(dpy_, PictStandardARGB32), 0, nullptr);
  }
  XFree(img);
}

void CursorSource::poll() {
  Window rootRet = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  X11Trap trap(conn_);
  // Compares with the position current() last recorded.
  if (XQueryPointer(dpy_, conn_.root(), &rootRet, &child, &rx, &ry, &wx, &wy, &mask) && !trap.replyFailed() &&
      (rx != pointerX_ || ry != pointerY_))
    moved_ = true;
}

std::optional<Compositor::Cursor> CursorSource::current() {
  if (!changed()) return last_;
  if (shapeStale_) fetchShape();
  // Cleared before the query, so a later event or poll() marks a new move.
  moved_ = false;
  Window rootRet = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  X11Trap trap(conn_);
  Bool sameScreen = XQueryPointer(dpy_, conn_.root(), &rootRet, &child, &rx, &ry, &wx, &wy, &mask);
  pointerX_ = rx;
  pointerY_ = ry;
  // picture_ is None when the shape has no pixels or was never fetched, which reads as a hidden
  // cursor.
  if (!sameScreen || trap.replyFailed() || !picture_) {
    last_.reset();
  } else {
    // Placed by the hotspot: a pointer at (100, 50) with hotspot (4, 2) and a 16x16 image gives
    // {96, 48, 16, 16}.
    last_ = Compositor::Cursor{picture_, {rx - xhot_, ry - yhot_, width_, height_}};
  }
  return last_;
}

}  // namespace quillory::lnx
