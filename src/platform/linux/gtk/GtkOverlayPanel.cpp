#include "platform/linux/gtk/GtkOverlayPanel.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>

#include "platform/Log.hpp"
#include "platform/linux/gtk/GtkOverlays.hpp"
#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

namespace {

class GtkOverlayPanel final : public OverlayPanel {
 public:
  GtkOverlayPanel(const Config& config, const PangoTextMeasurer& measurer)
      : config_(config), measurer_(measurer) {
    const bool popup = config.level == Level::screenSaver;
    window_ = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    g_object_set_data(G_OBJECT(window_), panelDataKey, GINT_TO_POINTER(1));
    const std::string title = !config.title.empty() ? config.title
                              : popup               ? "Quillory Countdown"
                                                    : "Quillory HUD";
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(window_);
    composited_ = gdk_screen_is_composited(screen);
    if (composited_) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
    }
    const int w = static_cast<int>(config.frame.width), h = static_cast<int>(config.frame.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
    gtk_widget_set_size_request(window_, w, h);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(config.frame.x), static_cast<int>(config.frame.y));
    if (!popup) {
      GtkWindow* win = GTK_WINDOW(window_);
      gtk_window_set_decorated(win, FALSE);
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_keep_above(win, TRUE);
      gtk_window_stick(win);
      gtk_window_set_skip_taskbar_hint(win, TRUE);
      gtk_window_set_skip_pager_hint(win, TRUE);
      gtk_window_set_accept_focus(win, FALSE);
      gtk_window_set_focus_on_map(win, FALSE);
      gtk_window_set_gravity(win, GDK_GRAVITY_NORTH_WEST);
    }
    gtk_widget_add_events(window_,
                          GDK_BUTTON_PRESS_MASK | (config.tracksPointer ? GDK_POINTER_MOTION_MASK : 0));
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { markNotShareable(w); }),
                     nullptr);
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkOverlayPanel*>(self)->grabPointer();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion*, gpointer self) -> gboolean {
                       auto* panel = static_cast<GtkOverlayPanel*>(self);
                       if (panel->mouseMoved_) std::function<void()>(panel->mouseMoved_)();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<GtkOverlayPanel*>(self)->draw(cr);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       return static_cast<GtkOverlayPanel*>(self)->press(e);
                     }),
                     this);
  }

  ~GtkOverlayPanel() override {
    stopAnimation();
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    if (backdrop_) cairo_surface_destroy(backdrop_);
    dropStill();
  }

  void setPainter(Painter p) override { painter_ = std::move(p); }
  void setMouseDown(MouseDown m) override { mouseDown_ = std::move(m); }
  void setMouseMoved(std::function<void()> h) override { mouseMoved_ = std::move(h); }
  void setRightMouseDown(std::function<void()> h) override { rightMouseDown_ = std::move(h); }
  void setCursor(Cursor cursor) override {
    if (cursor == cursor_) return;
    cursor_ = cursor;
    applyCursor();
  }

  void orderFront() override {
    if (gtk_widget_get_visible(window_)) return;
    if (config_.level == Level::screenSaver && !composited_) takeBackdrop();
    shownAt_ = std::chrono::steady_clock::now();
    if (config_.level == Level::status && !composited_) shapeToPicture();
    if (config_.level == Level::screenSaver) showThroughHoles();
    gtk_widget_show(window_);
    applyCursor();
    if (config_.level == Level::status) {
      // Keep-above and sticky are requests to the window manager; a managed window moved
      // before mapping may be placed by it instead, so the position is asked for again.
      gtk_window_move(GTK_WINDOW(window_), static_cast<int>(config_.frame.x),
                      static_cast<int>(config_.frame.y));
    } else if (GdkWindow* gw = gtk_widget_get_window(window_)) {
      gdk_window_raise(gw);
    }
    startAnimation();
  }

  void orderOut() override {
    stopAnimation();
    dropStill();
    ungrabPointer();
    gtk_widget_hide(window_);
  }

  void setNeedsDisplay() override {
    dropStill();
    if (config_.level == Level::screenSaver && gtk_widget_get_visible(window_)) showThroughHoles();
    gtk_widget_queue_draw(window_);
  }
  bool isVisible() const override { return gtk_widget_get_visible(window_); }

  geo::Rect frame() const override {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {static_cast<double>(x), static_cast<double>(y), config_.frame.width, config_.frame.height};
  }

 private:
  double animationTime() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - shownAt_).count();
  }

  draw::List picture() const {
    return painter_ ? painter_(config_.frame.size(), animationTime()) : draw::List{};
  }

  void draw(cairo_t* cr) {
    const draw::List list = picture();
    if (drawAnimationFrame(cr, list)) return;
    clear(cr);
    paintDrawing(cr, list, measurer_);
  }

  // What is under the picture: the backdrop, or nothing.
  void clear(cairo_t* cr) const {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (backdrop_) {
      cairo_set_source_surface(cr, backdrop_, 0, 0);
    } else {
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    cairo_restore(cr);
  }

  // A repaint of the animated area alone takes the rest of the picture from a copy of its
  // pixels (kept in the X server next to the window) instead of drawing it again: the
  // panel's capsule is costlier to rasterise than the dot. False when the repaint is not
  // one of those.
  bool drawAnimationFrame(cairo_t* cr, const draw::List& list) {
    if (!config_.animatedArea) return false;
    const cairo_rectangle_int_t area = pixelsCovering(*config_.animatedArea);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    if (x1 < area.x || y1 < area.y || x2 > area.x + area.width || y2 > area.y + area.height) return false;
    auto parts = partForAnimation(list, area, measurer_);
    GdkWindow* gdkWindow = gtk_widget_get_window(window_);
    if (!parts || !gdkWindow) return false;
    if (!still_) {
      still_ = gdk_window_create_similar_surface(gdkWindow, CAIRO_CONTENT_COLOR_ALPHA,
                                                 static_cast<int>(config_.frame.width),
                                                 static_cast<int>(config_.frame.height));
      cairo_t* s = cairo_create(still_);
      clear(s);
      paintDrawing(s, parts->still, measurer_);
      cairo_destroy(s);
    }
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, still_, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    paintDrawing(cr, parts->moving, measurer_);
    return true;
  }
  void dropStill() {
    if (still_) cairo_surface_destroy(still_);
    still_ = nullptr;
  }

  gboolean press(GdkEventButton* e) {
    if (e->type == GDK_BUTTON_PRESS && e->button == 3 && rightMouseDown_) {
      auto handler = rightMouseDown_;  // a copy: the handler may drop the panel
      handler();
      return TRUE;
    }
    if (e->type != GDK_BUTTON_PRESS || e->button != 1) return TRUE;
    // Keep the panel alive through a handler that drops it (the Stop button hides the HUD).
    g_object_ref(window_);
    GtkWidget* window = window_;
    bool handled = mouseDown_ && mouseDown_(geo::Point{e->x, e->y});
    if (!handled && config_.movableByBackground && gtk_widget_get_visible(window))
      gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<int>(e->button), static_cast<int>(e->x_root),
                                 static_cast<int>(e->y_root), e->time);
    g_object_unref(window);
    return TRUE;
  }

  // What the popup covers, as it looks now: without a compositor the dimming is drawn over it.
  void takeBackdrop() {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(
        root, static_cast<int>(config_.frame.x), static_cast<int>(config_.frame.y),
        static_cast<int>(config_.frame.width), static_cast<int>(config_.frame.height));
    if (!shot) return;
    if (backdrop_) cairo_surface_destroy(backdrop_);
    backdrop_ = gdk_cairo_surface_create_from_pixbuf(shot, 1, nullptr);
    g_object_unref(shot);
  }

  // Without a compositor the window's corners would be opaque: cut the window to the
  // picture's shape instead (its pixels at least half covered).
  void shapeToPicture() {
    const int w = static_cast<int>(config_.frame.width), h = static_cast<int>(config_.frame.height);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(mask);
    paintDrawing(cr, picture(), measurer_);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
  }

  // Every window of ours is left out of recordings by its owner's pid; the mark also keeps it
  // out of one made by another process.
  static void markNotShareable(GtkWidget* widget) {
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
    Display* dpy = GDK_WINDOW_XDISPLAY(gw);
    const long yes = 1;
    XChangeProperty(dpy, GDK_WINDOW_XID(gw), XInternAtom(dpy, notShareableProperty, False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&yes), 1);
  }

  // A dimmed screen with a hole for the window under it. With a compositing manager the
  // hole is clear and shows the window live. Without one the panel paints a still picture of
  // the screen, so it is cut out where the picture leaves a hole (keeping what is drawn
  // inside it, an outline and a card): the window there is the live one, not its picture.
  void showThroughHoles() {
    if (composited_) return;
    const draw::List list = picture();
    std::optional<geo::Rect> hole;
    for (const auto& item : list.items)
      if (const auto* dim = std::get_if<draw::FillRectWithHole>(&item); dim && dim->hole)
        hole = hole ? hole->united(*dim->hole) : *dim->hole;
    if (!hole && !shaped_) return;  // a picture without holes (the countdown) keeps the whole window
    const cairo_rectangle_int_t all{0, 0, static_cast<int>(config_.frame.width),
                                    static_cast<int>(config_.frame.height)};
    cairo_region_t* region = cairo_region_create_rectangle(&all);
    if (hole) {
      cairo_region_t* cut = cairo_region_create_rectangle(&all);
      const cairo_rectangle_int_t box = pixelsCovering(*hole);
      cairo_region_intersect_rectangle(cut, &box);
      cairo_rectangle_int_t h;
      cairo_region_get_extents(cut, &h);
      cairo_region_destroy(cut);
      if (h.width > 0 && h.height > 0) {
        cairo_region_subtract_rectangle(region, &h);
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, h.width, h.height);
        cairo_t* cr = cairo_create(mask);
        cairo_translate(cr, -h.x, -h.y);
        paintDrawing(cr, list, measurer_);
        cairo_destroy(cr);
        cairo_region_t* drawn = gdk_cairo_region_create_from_surface(mask);
        cairo_region_translate(drawn, h.x, h.y);
        cairo_region_union(region, drawn);
        cairo_region_destroy(drawn);
        cairo_surface_destroy(mask);
      }
    }
    gtk_widget_shape_combine_region(window_, hole ? region : nullptr);
    shaped_ = hole.has_value();
    cairo_region_destroy(region);
  }

  // A panel that tracks the pointer takes every pointer event while it is on screen, so
  // that presses and motion over its holes reach it and not the window shown there.
  void grabPointer() {
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (!config_.tracksPointer || grabbed_ || !gw) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
    const GdkGrabStatus status =
        gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr);
    grabbed_ = status == GDK_GRAB_SUCCESS;
    if (!grabbed_)
      log::debug(log::domain::overlays,
                 "pointer grab refused (%d): presses over the panel's holes reach the windows below",
                 static_cast<int>(status));
  }
  void ungrabPointer() {
    if (!grabbed_) return;
    grabbed_ = false;
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
  }

  void applyCursor() {
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (!gw || !config_.tracksPointer) return;
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gw),
                                                 cursor_ == Cursor::pointingHand ? "pointer" : "default");
    gdk_window_set_cursor(gw, cursor);
    if (cursor) g_object_unref(cursor);
  }

  void startAnimation() {
    if (config_.animationInterval <= 0 || animation_) return;
    animation_ = g_timeout_add(
        static_cast<guint>(config_.animationInterval * 1000),
        +[](gpointer self) -> gboolean {
          static_cast<GtkOverlayPanel*>(self)->invalidateAnimatedArea();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // GTK hands draw() a context clipped to what was invalidated, and the painter leaves out
  // what lies outside: a frame of a small animation costs little of this process and of X.
  void invalidateAnimatedArea() {
    if (!config_.animatedArea) {
      gtk_widget_queue_draw(window_);
      return;
    }
    const cairo_rectangle_int_t r = pixelsCovering(*config_.animatedArea);
    gtk_widget_queue_draw_area(window_, r.x, r.y, r.width, r.height);
  }
  void stopAnimation() {
    if (animation_) g_source_remove(animation_);
    animation_ = 0;
  }

  Config config_;
  const PangoTextMeasurer& measurer_;
  GtkWidget* window_ = nullptr;
  bool composited_ = false;
  cairo_surface_t* backdrop_ = nullptr;
  // The picture without what moves inside the animated area; dropped when the view asks
  // for a redraw.
  cairo_surface_t* still_ = nullptr;
  Painter painter_;
  MouseDown mouseDown_;
  std::function<void()> mouseMoved_, rightMouseDown_;
  Cursor cursor_ = Cursor::arrow;
  bool grabbed_ = false;
  bool shaped_ = false;  // cut to the picture's holes
  std::chrono::steady_clock::time_point shownAt_ = std::chrono::steady_clock::now();
  guint animation_ = 0;
};

}  // namespace

std::unique_ptr<OverlayPanel> makeGtkOverlayPanel(const OverlayPanel::Config& config,
                                                  const PangoTextMeasurer& measurer) {
  return std::make_unique<GtkOverlayPanel>(config, measurer);
}

}  // namespace quillory::lnx
