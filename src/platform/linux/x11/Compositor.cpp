/*
 * Builds the captured picture on the X server with XRender. It draws the windows' composite
 * pixmaps bottom to top into a 32-bit ARGB output pixmap, over a tiled backdrop or a plain colour,
 * and then draws the cursor on top. When the source and target sizes match, the scene being drawn
 * is the output itself; otherwise a source-sized scene pixmap is drawn and then scaled into the
 * output's target rectangle. compose() redraws the whole picture or only a dirty region, while
 * composeAreas() redraws given areas and makes the next compose() a full one. Named window
 * pixmaps, opacity masks and the clip region are kept across frames and freed unless the
 * connection has broken.
 */
#include "platform/linux/x11/Compositor.hpp"

#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cmath>

namespace quillory::lnx {

// Turns 8-bit ARGB into XRender's 16-bit channels: ch widens by 0x101, so 0xFF becomes 0xFFFF, and
// pre scales the colour channels by alpha. For 0x80FF0000, alpha is 0x8080 and red is
// 65535*128/255 = 32896.
XRenderColor renderColor(std::uint32_t argb) {
  auto ch = [&](int shift) { return static_cast<unsigned short>(((argb >> shift) & 0xFF) * 0x101); };
  // XRender colours are premultiplied.
  unsigned a = (argb >> 24) & 0xFF;
  auto pre = [&](int shift) { return static_cast<unsigned short>(ch(shift) * a / 255); };
  return XRenderColor{pre(16), pre(8), pre(0), ch(24)};
}

// The background colour is always made opaque, whatever alpha the caller passes. Source and target
// start as the whole output, with no scene yet; setMapping() or compose() creates it.
Compositor::Compositor(X11Connection& conn, int outputWidth, int outputHeight, std::uint32_t backgroundArgb)
    : conn_(conn),
      dpy_(conn.display()),
      width_(outputWidth),
      height_(outputHeight),
      background_(renderColor(backgroundArgb | 0xFF000000u)) {
  output_ = XCreatePixmap(dpy_, conn.root(), width_, height_, 32);
  outputPicture_ =
      XRenderCreatePicture(dpy_, output_, XRenderFindStandardFormat(dpy_, PictStandardARGB32), 0, nullptr);
  clip_ = XFixesCreateRegion(dpy_, nullptr, 0);
  source_ = target_ = {0, 0, width_, height_};
}

// With a broken connection no request can be sent, so nothing is freed by hand. The scene is freed
// only when it is a pixmap of its own rather than the output.
Compositor::~Compositor() {
  if (conn_.broken()) return;  // the server freed everything with the connection
  for (auto& [w, n] : named_) release(n);
  for (Picture mask : masks_)
    if (mask) XRenderFreePicture(dpy_, mask);
  if (backdrop_) XRenderFreePicture(dpy_, backdrop_);
  if (scenePicture_ && scenePicture_ != outputPicture_) XRenderFreePicture(dpy_, scenePicture_);
  if (scene_ && scene_ != output_) XFreePixmap(dpy_, scene_);
  XRenderFreePicture(dpy_, outputPicture_);
  XFreePixmap(dpy_, output_);
  XFixesDestroyRegion(dpy_, clip_);
}

void Compositor::release(Named& n) {
  if (n.picture) XRenderFreePicture(dpy_, n.picture);
  if (n.pixmap) XFreePixmap(dpy_, n.pixmap);
  n = Named{};
}

// Drops the cached pixmap of a window so that named() asks the server for it again; with a broken
// connection only the map entry is removed.
void Compositor::forget(Window window) {
  auto it = named_.find(window);
  if (it == named_.end()) return;
  if (!conn_.broken()) release(it->second);
  named_.erase(it);
}

// A new mapping invalidates the whole picture and the cursor's last place. The scene is made again
// only when the source size changes or no scene exists.
void Compositor::setMapping(const PixelRect& source, const PixelRect& target) {
  if (source == source_ && target == target_ && scenePicture_) return;
  bool sceneSizeChanged = source.width != source_.width || source.height != source_.height || !scenePicture_;
  source_ = source;
  target_ = target;
  fullRedraw_ = true;
  lastCursor_.reset();
  if (sceneSizeChanged) ensureScene();
}

// With equal sizes, drawing goes straight into the output. Otherwise the scene has the source's
// size and a transform from output pixels to scene pixels of source over target: a 1920-wide
// source into a 960-wide target gives 2.0, sampled bilinearly. std::max keeps a zero-size source
// from asking for an empty pixmap.
void Compositor::ensureScene() {
  if (scenePicture_ && scenePicture_ != outputPicture_) XRenderFreePicture(dpy_, scenePicture_);
  if (scene_ && scene_ != output_) XFreePixmap(dpy_, scene_);
  if (source_.width == target_.width && source_.height == target_.height) {
    scene_ = output_;
    scenePicture_ = outputPicture_;
    return;
  }
  scene_ = XCreatePixmap(dpy_, conn_.root(), std::max(1, source_.width), std::max(1, source_.height), 32);
  scenePicture_ =
      XRenderCreatePicture(dpy_, scene_, XRenderFindStandardFormat(dpy_, PictStandardARGB32), 0, nullptr);
  XTransform t{};
  t.matrix[0][0] = XDoubleToFixed(static_cast<double>(source_.width) / target_.width);
  t.matrix[1][1] = XDoubleToFixed(static_cast<double>(source_.height) / target_.height);
  t.matrix[2][2] = XDoubleToFixed(1.0);
  XRenderSetPictureTransform(dpy_, scenePicture_, &t);
  XRenderSetPictureFilter(dpy_, scenePicture_, FilterBilinear, nullptr, 0);
}

// The backdrop is tiled (RepeatNormal) and read with the default visual's format. Any change
// forces a full redraw; a null pixmap or a broken connection leaves the plain colour.
void Compositor::setBackdrop(Pixmap pixmap) {
  if (pixmap == backdropPixmap_) return;
  if (backdrop_ && !conn_.broken()) XRenderFreePicture(dpy_, backdrop_);
  backdrop_ = None;
  backdropPixmap_ = pixmap;
  fullRedraw_ = true;
  if (!pixmap || conn_.broken()) return;
  XRenderPictureAttributes pa{};
  pa.repeat = RepeatNormal;
  X11Trap trap(conn_);
  XRenderPictFormat* format = XRenderFindVisualFormat(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)));
  if (format) backdrop_ = XRenderCreatePicture(dpy_, pixmap, format, CPRepeat, &pa);
  if (trap.sync() != 0) backdrop_ = None;  // a pixmap already freed, or of another depth: plain colour
}

// Only the colour channels are compared, since alpha is always forced to opaque.
void Compositor::setBackgroundColour(std::uint32_t argb) {
  XRenderColor colour = renderColor(argb | 0xFF000000u);
  if (colour.red == background_.red && colour.green == background_.green && colour.blue == background_.blue)
    return;
  background_ = colour;
  fullRedraw_ = true;
}

// Offsetting the backdrop's source by -dx, -dy aligns its tiles with root coordinates, so the
// desktop lines up with the windows drawn over it.
void Compositor::fillBackground(int x, int y, int width, int height, int dx, int dy) {
  if (backdrop_)
    XRenderComposite(dpy_, PictOpSrc, backdrop_, None, scenePicture_, x - dx, y - dy, 0, 0, x, y, width,
                     height);
  else
    XRenderFillRectangle(dpy_, PictOpSrc, scenePicture_, &background_, x, y, width, height);
}

// Returns the cached pixmap and picture of a layer's window, naming them afresh when the layer
// marks them stale or none exist. A window that is not viewable, has no render format or makes the
// server report an error gives nullptr; its entry stays with empty handles and is tried again on
// the next call.
Compositor::Named* Compositor::named(const Layer& layer) {
  auto it = named_.find(layer.window);
  if (it != named_.end() && !layer.pixmapStale && it->second.picture) return &it->second;
  if (it != named_.end()) release(it->second);
  Named& n = named_[layer.window];
  XWindowAttributes a{};
  X11Trap trap(conn_);
  if (!XGetWindowAttributes(dpy_, layer.window, &a) || trap.replyFailed() || a.map_state != IsViewable)
    return nullptr;
  XRenderPictFormat* format = XRenderFindVisualFormat(dpy_, a.visual);
  if (!format) return nullptr;
  // Naming fails with BadMatch for a window that is unmapped by now (minimised).
  n.pixmap = XCompositeNameWindowPixmap(dpy_, layer.window);
  XRenderPictureAttributes pa{};
  // IncludeInferiors makes the picture show the window's child windows too.
  pa.subwindow_mode = IncludeInferiors;
  n.picture = XRenderCreatePicture(dpy_, n.pixmap, format, CPSubwindowMode, &pa);
  // A window counts as opaque unless its format is direct colour with an alpha mask; opaque
  // windows are drawn with Src and can hide those below them.
  n.opaque = !(format->type == PictTypeDirect && format->direct.alphaMask);
  // sync() waits for the server, so an error from naming the pixmap or creating the picture shows
  // here.
  if (trap.sync() != 0) {
    if (!conn_.broken()) {
      // Free what may exist; errors of these frees land in the same trap-less void.
      X11Trap cleanup(conn_);
      release(n);
      cleanup.sync();
    }
    n = Named{};
    return nullptr;
  }
  return &n;
}

// Draws the layers, bottom to top, into the scene and returns false when the connection is or
// becomes broken. A missing dirty region, or a pending mapping, backdrop or colour change, redraws
// everything; otherwise only the dirty region is redrawn, plus the cursor's old and new places.
bool Compositor::compose(const std::vector<Layer>& layers, XserverRegion dirty,
                         const std::optional<Cursor>& cursor) {
  if (conn_.broken()) return false;
  if (!scenePicture_) ensureScene();
  const bool scaled = scene_ != output_;
  // Root coordinates to scene coordinates.
  const int dx = scaled ? -source_.x : target_.x - source_.x;
  const int dy = scaled ? -source_.y : target_.y - source_.y;
  const bool full = fullRedraw_ || dirty == None;

  clipScene(full, scaled, dirty, cursor, dx, dy);
  changedRows_.reset();
  // Changed rows are known only when drawing is clipped and lands directly in the output; a full
  // or scaled compose leaves them unset.
  if (!full && !scaled) noteChangedRows();
  auto visible = visibleLayers(layers);
  // When one opaque window covers the whole source, a background fill would be overwritten, so it
  // is skipped.
  if (!visible.backgroundHidden) {
    if (scaled)
      fillBackground(0, 0, source_.width, source_.height, dx, dy);
    else
      fillBackground(target_.x, target_.y, target_.width, target_.height, dx, dy);
  }
  drawLayers(layers, visible.drawn, dx, dy);
  // The clip is lifted before the cursor, which is drawn over whatever lies there.
  XFixesSetPictureClipRegion(dpy_, scenePicture_, 0, 0, None);
  if (!scaled)
    drawCursorIntoTarget(cursor, dx, dy);
  else
    scaleSceneToOutput(cursor);
  fullRedraw_ = false;
  return !conn_.broken();
}

// A full redraw drops the clip; if the target does not fill the output, the whole output is first
// filled with background so the bars around the target get painted. A partial one clips to the
// dirty region in root coordinates, joined when unscaled with the cursor's previous and current
// rects, then shifted by dx, dy into the scene. Scaled, the cursor goes onto the output after the
// copy, so its rects need no place in the clip.
void Compositor::clipScene(bool full, bool scaled, XserverRegion dirty, const std::optional<Cursor>& cursor,
                           int dx, int dy) {
  if (full) {
    XFixesSetPictureClipRegion(dpy_, scenePicture_, 0, 0, None);
    if (!scaled &&
        !(target_.x == 0 && target_.y == 0 && target_.width == width_ && target_.height == height_))
      XRenderFillRectangle(dpy_, PictOpSrc, outputPicture_, &background_, 0, 0, width_, height_);
  } else {
    XFixesCopyRegion(dpy_, clip_, dirty);
    auto addRect = [&](const PixelRect& r) {
      XRectangle xr{static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                    static_cast<unsigned short>(r.height)};
      XserverRegion one = XFixesCreateRegion(dpy_, &xr, 1);
      XFixesUnionRegion(dpy_, clip_, clip_, one);
      XFixesDestroyRegion(dpy_, one);
    };
    if (!scaled && lastCursor_) addRect(*lastCursor_);
    if (!scaled && cursor) addRect(cursor->rect);
    XFixesTranslateRegion(dpy_, clip_, dx, dy);
    XFixesSetPictureClipRegion(dpy_, scenePicture_, 0, 0, clip_);
  }
}

// Takes the clip's bounding box in output rows, clamped to the output height. Bounds at y -5 with
// height 20 give rows 0 to 15; an empty clip gives (0, 0).
void Compositor::noteChangedRows() {
  // Unscaled, the scene is the output: nothing outside the clip changes.
  int count = 0;
  XRectangle bounds{};
  XRectangle* rects = XFixesFetchRegionAndBounds(dpy_, clip_, &count, &bounds);
  if (rects) XFree(rects);
  const int top = std::clamp<int>(bounds.y, 0, height_);
  const int bottom = std::clamp<int>(bounds.y + bounds.height, top, height_);
  changedRows_ = std::make_pair(count > 0 ? top : 0, count > 0 ? bottom : 0);
}

// Walks the layers top down, the last being topmost. It names only those whose part inside the
// source is not wholly inside one opaque window above; partly covered layers, and ones covered
// only by several windows together, are still drawn. A layer counts as opaque to those below only
// when it was named, has an opaque format and is at full opacity.
Compositor::Visible Compositor::visibleLayers(const std::vector<Layer>& layers) {
  // Windows hidden behind one opaque window above them (a maximised window hides all
  // below it) are not drawn: full-screen motion then costs one copy, not one per window.
  std::vector<Named*> drawn(layers.size(), nullptr);
  std::vector<PixelRect> opaqueAbove;
  bool backgroundHidden = false;
  for (std::size_t i = layers.size(); i-- > 0;) {
    const Layer& layer = layers[i];
    PixelRect visible = layer.rect.intersected(source_);
    if (visible.empty()) continue;
    auto covers = [&](const PixelRect& r) { return r.intersected(visible) == visible; };
    if (std::any_of(opaqueAbove.begin(), opaqueAbove.end(), covers)) {
      // Its pixmap is out of date and not named again now: let go of it, so that it is
      // named afresh once it shows.
      if (layer.pixmapStale) forget(layer.window);
      continue;
    }
    drawn[i] = named(layer);
    if (drawn[i] && drawn[i]->opaque && !maskFor(layer.opacity)) {
      opaqueAbove.push_back(visible);
      // The background counts as hidden once an opaque layer's visible part is the whole source.
      backgroundHidden = backgroundHidden || visible == source_;
    }
  }
  return {std::move(drawn), backgroundHidden};
}

void Compositor::drawLayers(const std::vector<Layer>& layers, const std::vector<Named*>& drawn, int dx,
                            int dy) {
  drawnLayers_ = 0;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Layer& layer = layers[i];
    Named* n = drawn[i];
    if (!n) continue;
    ++drawnLayers_;
    drawLayer(layer, *n, dx, dy);
  }
}

// Opacity is clamped to 0..1 and rounded to 0..255; full opacity needs no mask. Each alpha's
// solid-fill picture is made once and kept, so 0.5 gives alpha 128, a fill of alpha 0x8080.
Picture Compositor::maskFor(double opacity) {
  const long alpha = std::lround(std::clamp(opacity, 0.0, 1.0) * 255);
  if (alpha >= 255) return None;
  Picture& mask = masks_[static_cast<std::size_t>(alpha)];
  if (!mask) {
    XRenderColor colour{0, 0, 0, static_cast<unsigned short>(alpha * 0x101)};
    mask = XRenderCreateSolidFill(dpy_, &colour);
  }
  return mask;
}

// The mask scales the window's alpha under PictOpOver; the pixmap is drawn at the window's root
// rectangle moved by dx, dy.
void Compositor::drawLayer(const Layer& layer, const Named& n, int dx, int dy) {
  // An opaque window replaces what lies under it; a translucent one is blended over it.
  const Picture mask = maskFor(layer.opacity);
  XRenderComposite(dpy_, n.opaque && !mask ? PictOpSrc : PictOpOver, n.picture, mask, scenePicture_, 0, 0, 0,
                   0, layer.rect.x + dx, layer.rect.y + dy, layer.rect.width, layer.rect.height);
}

// lastCursor_ keeps the drawn cursor's root rect, so the next partial compose clips that place in
// and repaints under it. Without a cursor picture, lastCursor_ is cleared.
void Compositor::drawCursorIntoTarget(const std::optional<Cursor>& cursor, int dx, int dy) {
  // The window filter's scene is exactly the target: nothing may spill around it.
  if (cursor && cursor->picture) {
    XRectangle tr{static_cast<short>(target_.x), static_cast<short>(target_.y),
                  static_cast<unsigned short>(target_.width), static_cast<unsigned short>(target_.height)};
    XRenderSetPictureClipRectangles(dpy_, scenePicture_, 0, 0, &tr, 1);
    XRenderComposite(dpy_, PictOpOver, cursor->picture, None, scenePicture_, 0, 0, 0, 0, cursor->rect.x + dx,
                     cursor->rect.y + dy, cursor->rect.width, cursor->rect.height);
    XFixesSetPictureClipRegion(dpy_, scenePicture_, 0, 0, None);
    lastCursor_ = cursor->rect;
  } else {
    lastCursor_.reset();
  }
}

// The whole scene is copied through its transform into the target rectangle on every compose,
// which also covers any cursor drawn before. The cursor's position is scaled but its size is not.
// With a source 3840 wide at x 0 and a target 1920 wide at x 0, a cursor at root x 1000 lands at
// output x 500, drawn at full size.
void Compositor::scaleSceneToOutput(const std::optional<Cursor>& cursor) {
  XRenderComposite(dpy_, PictOpSrc, scenePicture_, None, outputPicture_, 0, 0, 0, 0, target_.x, target_.y,
                   target_.width, target_.height);
  if (cursor && cursor->picture) {
    double sx = static_cast<double>(target_.width) / source_.width;
    double sy = static_cast<double>(target_.height) / source_.height;
    int x = target_.x + static_cast<int>((cursor->rect.x - source_.x) * sx);
    int y = target_.y + static_cast<int>((cursor->rect.y - source_.y) * sy);
    XRenderComposite(dpy_, PictOpOver, cursor->picture, None, outputPicture_, 0, 0, 0, 0, x, y,
                     cursor->rect.width, cursor->rect.height);
  }
}

// Redraws only the given root areas inside the source, then the cursor. Every layer touching an
// area is drawn, bottom to top, without skipping covered ones. It returns false when
// unscaledWhole() does not hold. It marks the next compose() as full, since the rest of the
// picture is left as it was.
bool Compositor::composeAreas(const std::vector<Layer>& layers, const std::vector<PixelRect>& areas,
                              const std::optional<Cursor>& cursor) {
  if (conn_.broken()) return false;
  if (!scenePicture_) ensureScene();
  fullRedraw_ = true;  // only the areas will be right
  lastCursor_.reset();
  changedRows_.reset();
  drawnLayers_ = 0;
  if (!unscaledWhole()) return false;
  const int dx = -source_.x, dy = -source_.y;
  std::vector<XRectangle> clip;
  for (const PixelRect& a : areas) {
    PixelRect in = a.intersected(source_);
    if (in.empty()) continue;
    clip.push_back({static_cast<short>(in.x + dx), static_cast<short>(in.y + dy),
                    static_cast<unsigned short>(in.width), static_cast<unsigned short>(in.height)});
  }
  auto touches = [&](const PixelRect& r) {
    return std::any_of(areas.begin(), areas.end(),
                       [&](const PixelRect& a) { return !a.intersected(r).empty(); });
  };
  // Stale pixmaps of windows outside the areas are dropped now rather than kept while out of date.
  for (const Layer& layer : layers)
    if (layer.pixmapStale && !touches(layer.rect)) forget(layer.window);  // named afresh when it shows
  // With no area inside the source, nothing is drawn, but the next compose is still a full one.
  if (clip.empty()) return !conn_.broken();
  XRenderSetPictureClipRectangles(dpy_, scenePicture_, 0, 0, clip.data(), static_cast<int>(clip.size()));
  // The clip limits this whole-output background fill to the areas.
  fillBackground(0, 0, width_, height_, dx, dy);
  for (const Layer& layer : layers) {
    if (!touches(layer.rect)) continue;
    Named* n = named(layer);
    if (!n) continue;
    ++drawnLayers_;
    drawLayer(layer, *n, dx, dy);
  }
  if (cursor && cursor->picture)
    XRenderComposite(dpy_, PictOpOver, cursor->picture, None, scenePicture_, 0, 0, 0, 0, cursor->rect.x + dx,
                     cursor->rect.y + dy, cursor->rect.width, cursor->rect.height);
  XFixesSetPictureClipRegion(dpy_, scenePicture_, 0, 0, None);
  return !conn_.broken();
}

}  // namespace quillory::lnx
