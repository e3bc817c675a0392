#include "platform/linux/x11/CaptureScene.hpp"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <unordered_set>

#include "platform/linux/x11/ChangedRows.hpp"
#include "platform/linux/x11/DesktopEntries.hpp"

namespace quillory::lnx {
namespace {

// The largest rectangle of the source's shape that fits the output, centred.
PixelRect fit(int sourceW, int sourceH, int outW, int outH) {
  if (sourceW <= 0 || sourceH <= 0) return {0, 0, outW, outH};
  double scale = std::min(static_cast<double>(outW) / sourceW, static_cast<double>(outH) / sourceH);
  int w = std::max(1, static_cast<int>(sourceW * scale + 0.5)),
      h = std::max(1, static_cast<int>(sourceH * scale + 0.5));
  w = std::min(w, outW);
  h = std::min(h, outH);
  return {(outW - w) / 2, (outH - h) / 2, w, h};
}

bool intersects(const PixelRect& a, const PixelRect& b) { return !a.intersected(b).empty(); }

std::uint64_t nextContentId() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

CaptureScene::CaptureScene(std::unique_ptr<X11Connection> conn, const CaptureTarget& target)
    : conn_(std::move(conn)), target_(target) {}

Result<std::unique_ptr<CaptureScene>> CaptureScene::create(std::unique_ptr<X11Connection> conn,
                                                           const CaptureTarget& target) {
  std::unique_ptr<CaptureScene> scene(new CaptureScene(std::move(conn), target));
  if (auto ok = scene->setUp(); !ok) return std::unexpected(ok.error());
  return scene;
}

CaptureScene::~CaptureScene() {
  // Torn down before the connection closes; each piece skips its frees when it broke.
  lastDelivered_.reset();
  cursor_.reset();
  pool_.reset();
  compositor_.reset();
  damage_.reset();
  backdrop_.reset();
  if (dirty_ && !conn_->broken()) XFixesDestroyRegion(conn_->display(), dirty_);
}

Result<void> CaptureScene::setUp() {
  Display* dpy = conn_->display();
  int err = 0, major = 0, minor = 0, opcode = 0, event = 0;
  auto missing = [](const char* name) {
    return fail(std::string("The X server cannot be captured: it lacks the ") + name + " extension.");
  };
  if (!XCompositeQueryExtension(dpy, &event, &err)) return missing("Composite");
  XCompositeQueryVersion(dpy, &major, &minor);
  if (major == 0 && minor < 2) return missing("Composite 0.2");
  if (!XDamageQueryExtension(dpy, &damageBase_, &err)) return missing("DAMAGE");
  if (!XFixesQueryExtension(dpy, &fixesBase_, &err)) return missing("XFIXES");
  major = 4, minor = 0;
  XFixesQueryVersion(dpy, &major, &minor);
  if (major < 2) return missing("XFIXES 2");
  if (!XRenderQueryExtension(dpy, &event, &err)) return missing("RENDER");
  if (!XShmQueryExtension(dpy)) return missing("MIT-SHM");
  if (XQueryExtension(dpy, "XInputExtension", &opcode, &event, &err)) {
    major = 2, minor = 2;
    if (XIQueryVersion(dpy, &major, &minor) == Success) xiOpcode_ = opcode;
  }

  X11Trap trap(*conn_);
  backdrop_ = std::make_unique<DesktopBackdrop>(*conn_);
  // Before the redirection below and before window events are selected: the helper window
  // it takes the background with comes and goes unseen.
  if (!target_.window && !target_.onlyListed) backdrop_->takeRootBackground();
  // Automatic redirection: the server keeps every top-level's contents in a pixmap of its
  // own (so covered parts stay readable) and still paints the screen itself.
  XCompositeRedirectSubwindows(dpy, conn_->root(), CompositeRedirectAutomatic);
  stack_ = std::make_unique<WindowStack>(*conn_);
  opacities_ = std::make_unique<WindowOpacities>(*conn_, fixesBase_);
  if (target_.window) {
    targetFrame_ = topLevelOf(*conn_, target_.window);
    if (!targetFrame_) return fail("The window to record no longer exists.");
    // Its own destruction and reparenting (a window manager taking it over), and the width
    // of the shadow it draws (none while maximized).
    XSelectInput(dpy, target_.window, StructureNotifyMask | PropertyChangeMask);
  }
  damage_ = std::make_unique<DamageTracker>(*conn_, damageBase_);
  compositor_ =
      std::make_unique<Compositor>(*conn_, target_.outputWidth, target_.outputHeight, target_.backgroundArgb);
  if (target_.showsCursor) cursor_ = std::make_unique<CursorSource>(*conn_, fixesBase_, xiOpcode_);
  pool_ = std::make_unique<ShmFramePool>(*conn_, target_.outputWidth, target_.outputHeight, target_.poolSize);
  dirty_ = XFixesCreateRegion(dpy, nullptr, 0);
  if (!pool_->prepare())
    return fail("The X server cannot be captured: it shares no memory with Quillory (MIT-SHM).");
  if (int code = trap.sync()) {
    if (code < 0) return fail("The connection to the X server was lost.");
    return fail("The X server refused to set up the capture (error " + std::to_string(code) + ").");
  }
  return {};
}

int CaptureScene::fd() const { return ConnectionNumber(conn_->display()); }

std::optional<Error> CaptureScene::fatal() const {
  if (fatal_) return Error(*fatal_);
  if (conn_->broken()) return Error("The connection to the X server was lost.");
  return std::nullopt;
}

bool CaptureScene::pending() const {
  return layoutDirty_ || redeliver_ || damage_->anyDamage() || (cursor_ && cursor_->changed());
}

void CaptureScene::addDirty(const PixelRect& r) {
  XRectangle xr{static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                static_cast<unsigned short>(r.height)};
  XserverRegion one = XFixesCreateRegion(conn_->display(), &xr, 1);
  XFixesUnionRegion(conn_->display(), dirty_, dirty_, one);
  XFixesDestroyRegion(conn_->display(), one);
}

void CaptureScene::pollPointer() {
  if (cursor_ && !cursor_->changed() && !conn_->broken()) cursor_->poll();
}

void CaptureScene::handleTargetEvent(const XEvent& ev) {
  if (ev.type == DestroyNotify && ev.xdestroywindow.window == target_.window) {
    fatal_ = "The window being recorded was closed.";
  } else if (ev.type == PropertyNotify && ev.xproperty.window == target_.window &&
             ev.xproperty.atom == conn_->atom("_GTK_FRAME_EXTENTS")) {
    layoutDirty_ = true;
  } else if (ev.type == ReparentNotify && ev.xreparent.window == target_.window) {
    Window frame = topLevelOf(*conn_, target_.window);
    if (frame && frame != targetFrame_) {
      compositor_->forget(targetFrame_);
      targetFrame_ = frame;
    }
    layoutDirty_ = true;
  }
}

void CaptureScene::pump() {
  Display* dpy = conn_->display();
  while (!conn_->broken() && XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (damage_->handle(ev)) continue;
    if (cursor_ && cursor_->handle(ev)) continue;
    if (auto change = opacities_->handle(ev)) {
      handleOpacityChange(*change);
      continue;
    }
    if (target_.window) handleTargetEvent(ev);
    // Only the root's children matter below (the target's own events come twice for an
    // unmanaged window: once for it, once for the root).
    Window about = 0;
    switch (ev.type) {
      case DestroyNotify:
        about = ev.xdestroywindow.window;
        break;
      case ReparentNotify:
        about = ev.xreparent.window;
        break;
      case MapNotify:
        about = ev.xmap.window;
        break;
      default:
        break;
    }
    bool forRoot = ev.xany.window == conn_->root() ||
                   (ev.type == DestroyNotify && ev.xdestroywindow.event == conn_->root()) ||
                   (ev.type == ReparentNotify && ev.xreparent.event == conn_->root()) ||
                   (ev.type == MapNotify && ev.xmap.event == conn_->root()) ||
                   (ev.type == ConfigureNotify && ev.xconfigure.event == conn_->root()) ||
                   (ev.type == UnmapNotify && ev.xunmap.event == conn_->root());
    if (!forRoot) continue;
    if (about) {
      info_.erase(about);  // its client or owner may differ now
      opacities_->forget(about);
    }
    if ((ev.type == DestroyNotify || ev.type == ReparentNotify) && about) {
      compositor_->forget(about);
      damage_->untrack(about);
    }
    // What a window change shows is confined to where the window was and where it is now:
    // a drag or a restack redraws two window-sized areas, not the screen.
    Window subject = about;
    if (ev.type == ConfigureNotify) subject = ev.xconfigure.window;
    if (ev.type == UnmapNotify) subject = ev.xunmap.window;
    if (ev.type == CirculateNotify) subject = ev.xcirculate.window;
    std::optional<PixelRect> before;
    if (const WindowStack::Entry* e = stack_->find(subject); e && e->viewable) before = e->rect;
    if (stack_->handle(ev)) {
      layoutDirty_ = true;
      if (before) addDirty(*before);
      if (const WindowStack::Entry* e = stack_->find(subject); e && e->viewable) addDirty(e->rect);
    }
  }
}

void CaptureScene::handleOpacityChange(const WindowOpacities::Change& change) {
  if (target_.window) return;  // a window recording shows the window's own contents
  if (change.compositing) {
    layoutDirty_ = true;
    addDirty(target_.source);
  } else if (const WindowStack::Entry* e = change.topLevel ? stack_->find(change.topLevel) : nullptr;
             e && e->viewable) {
    layoutDirty_ = true;
    addDirty(e->rect);
  }
}

CaptureScene::Info& CaptureScene::infoFor(const WindowStack::Entry& entry) {
  Info& info = info_[entry.window];
  if (info.known) return info;
  info.known = true;
  XWindowAttributes a{};
  X11Trap trap(*conn_);
  if (!XGetWindowAttributes(conn_->display(), entry.window, &a) || trap.replyFailed() ||
      a.c_class == InputOnly) {
    info.drawable = false;
    return info;
  }
  info.included = decideIncluded(entry);
  return info;
}

bool CaptureScene::decideIncluded(const WindowStack::Entry& entry) {
  if (target_.window) return entry.window == targetFrame_;
  if (hasProperty(*conn_, entry.window, notShareableProperty)) return false;
  Window client = clientOf(*conn_, entry.window);
  Window owner = client ? client : entry.window;
  auto listed = [&](Window w) {
    return std::find(target_.exceptWindows.begin(), target_.exceptWindows.end(), w) !=
           target_.exceptWindows.end();
  };
  if (listed(entry.window) || (client && listed(client))) return false;
  std::optional<pid_t> pid = windowPid(*conn_, owner);
  // Never this process's own windows: the HUD, overlays, the picker, the main window.
  if (pid && *pid == target_.ownPid) return false;
  bool ofListedApp = pid && std::find(target_.pids.begin(), target_.pids.end(), *pid) != target_.pids.end();
  if (!ofListedApp && !target_.appIds.empty() && client) {
    XClassHint hint{};
    std::string instance, cls;
    X11Trap trap(*conn_);
    if (XGetClassHint(conn_->display(), client, &hint)) {
      if (hint.res_name) instance = hint.res_name;
      if (hint.res_class) cls = hint.res_class;
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string gtkId;
    if (XGetWindowProperty(conn_->display(), client, conn_->atom("_GTK_APPLICATION_ID"), 0, 1024, False,
                           AnyPropertyType, &actual, &format, &n, &after, &data) == Success &&
        data && format == 8)
      gtkId.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    std::string id = resolveAppIdentity(gtkId, instance, cls, pid).id;
    ofListedApp = std::find(target_.appIds.begin(), target_.appIds.end(), id) != target_.appIds.end();
  }
  return target_.onlyListed ? ofListedApp : !ofListedApp;
}

void CaptureScene::rebuildLayers() {
  layers_.clear();
  std::unordered_set<Window> wanted;
  if (target_.window) {
    WindowStack::Entry* e = stack_->find(targetFrame_);
    if (e && e->viewable) {
      layers_.push_back({e->window, e->rect, e->pixmapStale});
      wanted.insert(e->window);
      // The window as the picker outlined it, without a shadow drawn around it.
      const PixelRect shown = withoutClientShadow(*conn_, target_.window, e->rect);
      compositor_->setMapping(shown,
                              fit(shown.width, shown.height, target_.outputWidth, target_.outputHeight));
    }
  } else {
    compositor_->setMapping(target_.source, {0, 0, target_.outputWidth, target_.outputHeight});
    // The screen shows the desktop where no window is; so does a display recording (the
    // application filter keeps its plain background).
    if (!target_.onlyListed) showDesktop();
    leftOut_.clear();
    for (const auto& e : stack_->entries()) {
      if (!e.viewable) continue;
      Info& info = infoFor(e);
      if (!info.drawable) continue;
      if (!info.included) {
        if (intersects(e.rect, target_.source)) leftOut_.push_back(e.rect);
        continue;
      }
      layers_.push_back({e.window, e.rect, e.pixmapStale, opacities_->of(e.window)});
      wanted.insert(e.window);
    }
  }
  screenRead_ = screenReadable();
  std::vector<Window> drop;
  for (const auto& e : stack_->entries())
    if (damage_->tracking(e.window) && !wanted.count(e.window)) drop.push_back(e.window);
  for (Window w : drop) damage_->untrack(w);
  for (Window w : wanted) damage_->track(w);
}

std::optional<VideoFrame> CaptureScene::frame(MonoTime now, bool force) {
  if (conn_->broken()) return std::nullopt;
  bool layoutChanged = layoutDirty_;
  if (layoutDirty_) {
    rebuildLayers();
    layoutDirty_ = false;
  }
  bool damaged = collectDamage();
  bool cursorChanged = false;
  auto cursor = visibleCursor(cursorChanged);
  bool targetHidden = target_.window && layers_.empty();
  bool compose = (layoutChanged || damaged || cursorChanged) && !targetHidden;
  if (compose && !drawChanges(cursor, layoutChanged)) return std::nullopt;
  if (!compose && !force && !redeliver_) {
    VideoFrame idle = VideoFrame::withStatus(FrameStatus::idle);
    idle.presentationTime = now;
    return idle;
  }
  if (!compose && !redeliver_ && lastDelivered_ && lastDelivered_->contentId == contentId_) {
    // The once-a-second frame of a still picture: the buffer delivered last still holds
    // it, so the server need not copy the whole output again.
    VideoFrame again = *lastDelivered_;
    again.presentationTime = now;
    again.changedRows.reset();
    return again;
  }
  return readFrame(now);
}

bool CaptureScene::collectDamage() {
  bool damaged = damage_->anyDamage();
  if (damaged) {
    damage_->collect(dirty_, [&](Window w, PixelRect& rect, int& border) {
      WindowStack::Entry* e = stack_->find(w);
      if (!e) return false;
      rect = e->rect;
      border = e->border;
      return true;
    });
  }
  return damaged;
}

std::optional<Compositor::Cursor> CaptureScene::visibleCursor(bool& changed) {
  std::optional<Compositor::Cursor> cursor;
  if (cursor_) {
    cursor = cursor_->current();
    const PixelRect& area = compositor_->source();
    bool sameAsDrawn =
        cursor.has_value() == drawnCursor_.has_value() &&
        (!cursor || (cursor->rect == drawnCursor_->rect && cursor->picture == drawnCursor_->picture));
    bool shows = cursor && intersects(cursor->rect, area);
    bool showed = drawnCursor_ && intersects(drawnCursor_->rect, area);
    changed = !sameAsDrawn && (shows || showed);
    if (!shows) cursor.reset();
  }
  return cursor;
}

bool CaptureScene::drawChanges(const std::optional<Compositor::Cursor>& cursor, bool layoutChanged) {
  // A new mapping (the first frame, a recorded window that moved) redraws everything by
  // itself; otherwise only what changed is. The output's content gets a new id before
  // drawing, so even a compose that fails halfway never passes for the old picture.
  const std::uint64_t before = contentId_;
  contentId_ = nextContentId();
  changedRows_.reset();
  if (screenRead_) {
    patches_ = leftOut_;
    if (cursor) patches_.push_back(cursor->rect);
    if (!compositor_->composeAreas(layers_, patches_, cursor)) return false;
    // A change of the layout may have moved the mapping: then the picture is new.
    if (auto rows = dirtyRows(cursor); rows && before && !layoutChanged)
      changedRows_ = VideoFrame::ChangedRows{before, rows->first, rows->second};
  } else {
    if (!compositor_->compose(layers_, dirty_, cursor)) return false;
    if (auto rows = compositor_->changedRows(); rows && before)
      changedRows_ = VideoFrame::ChangedRows{before, rows->first, rows->second};
  }
  XFixesSetRegion(conn_->display(), dirty_, nullptr, 0);
  for (auto& layer : layers_) {
    if (!layer.pixmapStale || !intersects(layer.rect, compositor_->source())) continue;
    layer.pixmapStale = false;
    if (WindowStack::Entry* e = stack_->find(layer.window)) e->pixmapStale = false;
  }
  drawnCursor_ = cursor;
  return true;
}

std::optional<VideoFrame> CaptureScene::readFrame(MonoTime now) {
  std::optional<VideoFrame> f;
  if (screenRead_) {
    const PixelRect& source = compositor_->source();
    std::vector<PixelRect> patches;
    for (const PixelRect& p : patches_)
      patches.push_back({p.x - source.x, p.y - source.y, p.width, p.height});
    f = pool_->readScreen(source, compositor_->output(), patches, now);
  } else {
    f = pool_->read(compositor_->output(), now);
  }
  redeliver_ = !f.has_value();
  if (f) {
    f->contentId = contentId_;
    f->changedRows = changedRows_;
    narrowToDifferences(*f);
  }
  // Held until the next frame: one buffer of the pool at most.
  lastDelivered_ = f;
  return f;
}

void CaptureScene::narrowToDifferences(VideoFrame& f) {
  if (!lastDelivered_ || !lastDelivered_->pixels) return;
  const VideoFrame& last = *lastDelivered_;
  if (last.pixels == f.pixels || last.width != f.width || last.height != f.height ||
      last.bytesPerRow != f.bytesPerRow)
    return;
  // Rows the damage left alone are the same; the damaged ones are looked at.
  int from = 0, to = f.height;
  if (f.changedRows && f.changedRows->since == last.contentId) {
    from = std::clamp(f.changedRows->top, 0, f.height);
    to = std::clamp(f.changedRows->bottom, from, f.height);
  }
  RowBand band = differingRows(last.pixels.get(), f.pixels.get(), f.bytesPerRow, f.width * 4, from, to);
  if (band.empty()) {
    // Drawn again as it was: the same content, which the writer need not convert or encode.
    contentId_ = last.contentId;
    f.contentId = last.contentId;
    f.changedRows.reset();
    return;
  }
  f.changedRows = VideoFrame::ChangedRows{last.contentId, band.top, band.bottom};
}

bool CaptureScene::screenReadable() {
  if (target_.window || target_.onlyListed || !pool_->canReadScreen() || !compositor_->unscaledWhole())
    return false;
  // A compositing manager paints the screen on its own schedule, after the damage that
  // tells of a change: the screen could show a frame late. Its windows' pixmaps are
  // always current.
  return !opacities_->compositing();
}

void CaptureScene::showDesktop() {
  Pixmap pixmap = backdrop_->pixmap();
  compositor_->setBackdrop(pixmap);
  if (pixmap) return;
  std::vector<PixelRect> covering;
  for (const auto& e : stack_->entries())
    if (e.viewable) covering.push_back(e.rect);
  if (auto colour = backdrop_->colour(covering)) compositor_->setBackgroundColour(*colour);
}

std::optional<std::pair<int, int>> CaptureScene::dirtyRows(const std::optional<Compositor::Cursor>& cursor) {
  int count = 0;
  XRectangle bounds{};
  XRectangle* rects = XFixesFetchRegionAndBounds(conn_->display(), dirty_, &count, &bounds);
  if (rects) XFree(rects);
  int top = INT_MAX, bottom = INT_MIN;
  auto add = [&](int y, int height) {
    if (height <= 0) return;
    top = std::min(top, y);
    bottom = std::max(bottom, y + height);
  };
  if (count > 0) add(bounds.y, bounds.height);
  if (cursor) add(cursor->rect.y, cursor->rect.height);
  if (drawnCursor_) add(drawnCursor_->rect.y, drawnCursor_->rect.height);
  const PixelRect& source = compositor_->source();
  if (top == INT_MAX) return std::make_pair(0, 0);
  top = std::clamp(top - source.y, 0, source.height);
  bottom = std::clamp(bottom - source.y, top, source.height);
  return std::make_pair(top, bottom);
}

}  // namespace quillory::lnx
