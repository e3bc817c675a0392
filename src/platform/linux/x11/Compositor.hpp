#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

// Builds a picture of a given output size from redirected top-level windows, with XRender
// in the X server: each window's pixmap (XComposite) is drawn bottom to top over a
// background, optionally clipped to what changed, then the cursor on top. A translucent
// window is blended through a constant alpha mask. The result is an
// ARGB32 pixmap whose alpha is opaque, ready for a shared-memory read-back.
//
// The `source` rectangle (root coordinates) is what the output shows; it is scaled to the
// output's `target` rectangle (output pixels) when the sizes differ. Capture thread only.
class Compositor {
 public:
  struct Layer {
    Window window = 0;
    PixelRect rect;            // outer rectangle, root coordinates
    bool pixmapStale = false;  // resized or remapped since it was last named
    double opacity = 1.0;      // 0...1, as a compositing manager shows the window
  };
  struct Cursor {
    Picture picture = None;  // premultiplied ARGB32
    PixelRect rect;          // where it goes, root coordinates (position less hotspot)
  };

  Compositor(X11Connection& conn, int outputWidth, int outputHeight, std::uint32_t backgroundArgb);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // What the output shows: `source` in root coordinates, drawn into `target` of the output
  // (output pixels). A change redraws everything at the next compose.
  void setMapping(const PixelRect& source, const PixelRect& target);
  const PixelRect& source() const { return source_; }

  // Composes `layers` (bottom to top). `dirty` (root coordinates; None: everything) limits
  // the work to what changed. Windows whose pixmap cannot be named (unmapped, minimised:
  // BadMatch) are skipped. Returns false when the connection failed.
  bool compose(const std::vector<Layer>& layers, XserverRegion dirty, const std::optional<Cursor>& cursor);

  // Composes only `areas` (root coordinates) of an unscaled mapping: what lies under
  // windows left out of the picture, and the cursor, when the rest is read from the screen
  // itself. The picture outside them is out of date afterwards (the next compose() redraws
  // everything). Returns false when the connection failed.
  bool composeAreas(const std::vector<Layer>& layers, const std::vector<PixelRect>& areas,
                    const std::optional<Cursor>& cursor);
  // Whether the mapping draws the source pixel for pixel onto the whole output.
  bool unscaledWhole() const {
    return source_.width == width_ && source_.height == height_ &&
           target_ == PixelRect{0, 0, width_, height_};
  }

  // What shows where no window is, instead of the background colour: the desktop's
  // wallpaper (a root-sized pixmap, root coordinates, tiled); None for the colour.
  void setBackdrop(Pixmap pixmap);
  // The colour that shows where no window is while there is no backdrop (ARGB, opaque).
  void setBackgroundColour(std::uint32_t argb);

  // Releases what is held for a window (it was destroyed or left the capture).
  void forget(Window window);
  Pixmap output() const { return output_; }
  int outputWidth() const { return width_; }
  // How many windows the last compose drew (the others were hidden or off the source).
  int drawnLayers() const { return drawnLayers_; }
  // The output rows the last compose may have changed, [top, bottom); nothing: all of them.
  std::optional<std::pair<int, int>> changedRows() const { return changedRows_; }
  int outputHeight() const { return height_; }

 private:
  struct Named {
    Pixmap pixmap = None;
    Picture picture = None;
    bool opaque = true;  // depth-24 windows are copied; ARGB windows blended
  };
  Named* named(const Layer& layer);
  void release(Named& n);
  void ensureScene();
  // Fills a rectangle of the scene (scene coordinates; root + (dx, dy)) with the backdrop
  // or the background colour.
  void fillBackground(int x, int y, int width, int height, int dx, int dy);
  // The parts of compose(); (dx, dy) takes root coordinates into the scene.
  // Limits drawing into the scene to what changed, unless everything is redrawn.
  void clipScene(bool full, bool scaled, XserverRegion dirty, const std::optional<Cursor>& cursor, int dx,
                 int dy);
  void noteChangedRows();
  struct Visible {
    std::vector<Named*> drawn;  // by layer; null: hidden, off the source or not nameable
    bool backgroundHidden = false;
  };
  Visible visibleLayers(const std::vector<Layer>& layers);
  void drawLayers(const std::vector<Layer>& layers, const std::vector<Named*>& drawn, int dx, int dy);
  void drawLayer(const Layer& layer, const Named& n, int dx, int dy);
  // The solid-fill mask of a translucent layer; None for an opaque one.
  Picture maskFor(double opacity);
  void drawCursorIntoTarget(const std::optional<Cursor>& cursor, int dx, int dy);
  void scaleSceneToOutput(const std::optional<Cursor>& cursor);

  X11Connection& conn_;
  Display* dpy_;
  int width_, height_;
  XRenderColor background_;
  Pixmap backdropPixmap_ = None;
  Picture backdrop_ = None;
  Pixmap output_ = None;
  Picture outputPicture_ = None;
  // When the source is scaled, layers go to a scene of the source's size first.
  Pixmap scene_ = None;
  Picture scenePicture_ = None;
  PixelRect source_, target_;
  bool fullRedraw_ = true;
  std::optional<PixelRect> lastCursor_;  // drawn into the unscaled scene; redrawn over next time
  XserverRegion clip_ = None;
  int drawnLayers_ = 0;
  std::optional<std::pair<int, int>> changedRows_;
  std::unordered_map<Window, Named> named_;
  // Solid fills by 8-bit alpha, made on first use: a fading window would otherwise create
  // and free one a frame, and no destination holds more than 8 bits of alpha anyway.
  std::array<Picture, 255> masks_{};
};

// ARGB32 into XRenderColor (16 bits a channel).
XRenderColor renderColor(std::uint32_t argb);

}  // namespace quillory::lnx
