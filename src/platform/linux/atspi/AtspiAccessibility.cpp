#include "platform/linux/atspi/AtspiAccessibility.hpp"

#include <atspi/atspi.h>
#include <dlfcn.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "platform/linux/atspi/AtspiRoles.hpp"
#include "platform/linux/x11/X11Windows.hpp"

namespace quillory::lnx {

namespace {

using SteadyClock = std::chrono::steady_clock;

// libatspi keeps process-wide state and is not thread-safe: every call of it, reference
// drops included, happens under this lock. Recursive, because dropping an element can
// happen while a call that holds the lock lets go of a temporary.
std::recursive_mutex& atspiLock() {
  static std::recursive_mutex m;
  return m;
}

// One element-at-position lookup and what it learned about the application it asked.
struct Lookup {
  pid_t pid = 0;
  int timeouts = 0;
  // The application did not answer twice: skip the rest. (Once is allowed for: an
  // application busy with the click itself was seen to miss one answer, then recover.)
  bool gaveUp = false;
};

struct AtspiElement final : Accessibility::Element {
  AtspiElement(AtspiAccessible* o, std::shared_ptr<Lookup> l) : object(o), lookup(std::move(l)) {}
  ~AtspiElement() override {
    std::lock_guard lock(atspiLock());
    g_object_unref(object);
  }
  AtspiAccessible* object;  // owned reference
  std::shared_ptr<Lookup> lookup;
};

// Whether GTK's accessibility bridge runs in this process (GTK initialised, the bridge
// not switched off): it then owns libatspi's connection to the accessibility bus.
bool toolkitBridgeActive() {
  const char* off = std::getenv("NO_AT_BRIDGE");
  if (off && std::string(off) == "1") return false;
  return dlsym(RTLD_DEFAULT, "atk_bridge_adaptor_init") != nullptr && g_type_from_name("GtkWidget") != 0;
}

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  explicit operator bool() const { return error != nullptr; }
};

std::optional<std::string> takeString(gchar* s) {
  if (!s) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}

}  // namespace

struct AtspiAccessibility::State {
  bool initialised = false;
  GMainContext* context = nullptr;  // libatspi's own; never the one GTK runs
  std::unique_ptr<XConnection> x;
  // Applications that timed out recently, by pid, until when they are skipped.
  std::map<pid_t, SteadyClock::time_point> unresponsive;

  bool ensure() {
    if (!initialised) {
      if (atspi_init() < 0) return false;
      // Our own queue dispatches libatspi's bus connection; the main loop never does, so
      // two threads never read it at once. Not in a process whose toolkit exposes its own
      // windows: GTK's accessibility bridge shares that very connection and must answer
      // on the main thread. There the main loop keeps dispatching it, and libatspi's
      // client bookkeeping (cache updates from signals) runs there, beside our queries.
      if (!toolkitBridgeActive()) {
        context = g_main_context_new();
        atspi_set_main_context(context);
      }
      // No start-up grace: a freshly started application is bounded like any other.
      atspi_set_timeout(callTimeoutMs, -1);
      initialised = true;
    }
    // Cache updates and deferred signals wait on our context.
    while (context && g_main_context_iteration(context, FALSE)) {
    }
    if (!x || x->broken()) {
      auto conn = XConnection::open();
      if (!conn) return false;
      x = std::move(*conn);
    }
    return true;
  }

  // Runs one libatspi call; a failure that took the whole timeout marks the application.
  template <class F>
  auto call(Lookup& lookup, F&& f) {
    auto began = SteadyClock::now();
    GErrorHolder error;
    auto result = f(error.out());
    if (error && SteadyClock::now() - began >= std::chrono::milliseconds(callTimeoutMs * 9 / 10) &&
        ++lookup.timeouts >= 2) {
      lookup.gaveUp = true;
      if (lookup.pid) unresponsive[lookup.pid] = SteadyClock::now() + std::chrono::seconds(10);
    }
    return std::make_pair(std::move(result), !error);
  }

  std::optional<AtspiRect> screenExtents(Lookup& lookup, AtspiAccessible* obj) {
    AtspiComponent* component = atspi_accessible_get_component_iface(obj);
    if (!component) return std::nullopt;
    auto [rect, ok] = call(lookup, [&](GError** e) { return atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, e); });
    g_object_unref(component);
    if (!ok || !rect) {
      if (rect) g_free(rect);
      return std::nullopt;
    }
    AtspiRect out = *rect;
    g_free(rect);
    return out;
  }
};

namespace {

bool contains(const AtspiRect& r, double x, double y) {
  return r.width > 0 && r.height > 0 && x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility() : state_(std::make_unique<State>()) {}

AtspiAccessibility::~AtspiAccessibility() {
  std::lock_guard lock(atspiLock());
  state_->x.reset();
  // libatspi keeps using the context it was given: it stays alive with the process.
}

bool AtspiAccessibility::isProcessTrusted() {
  GErrorHolder error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus) return false;
  GErrorHolder callError;
  // Asking starts the accessibility bus when D-Bus activates it on demand.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                callError.out());
  bool reachable = false;
  if (reply) {
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    reachable = address && *address;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return reachable;
}

void AtspiAccessibility::requestTrust() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

Accessibility::ElementRef AtspiAccessibility::elementAtPosition(float px, float py) {
  std::lock_guard lock(atspiLock());
  auto& s = *state_;
  if (!s.ensure()) return nullptr;
  const double x = px, y = py;

  // AT-SPI knows no stacking order: X says which window is on top at the point, and
  // only the application owning that window may answer. A covered window never does.
  std::optional<TopLevel> top;
  auto levels = listTopLevels(*s.x);
  for (auto it = levels.rbegin(); it != levels.rend(); ++it)
    if (it->viewable && x >= it->rect.x && y >= it->rect.y && x < it->rect.x + it->rect.width &&
        y < it->rect.y + it->rect.height) {
      top = *it;
      break;
    }
  if (!top) return nullptr;
  Window client = clientOf(*s.x, top->window);
  auto pid = windowPid(*s.x, client ? client : top->window);
  if (!pid) return nullptr;
  // Our own windows answer through GTK's bridge, which libatspi would run on this thread
  // (it dispatches calls to its own process in place): GTK must stay on the main thread.
  if (*pid == getpid()) return nullptr;
  if (auto it = s.unresponsive.find(*pid); it != s.unresponsive.end()) {
    if (SteadyClock::now() < it->second) return nullptr;
    s.unresponsive.erase(it);
  }

  auto lookup = std::make_shared<Lookup>();
  lookup->pid = *pid;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  AtspiAccessible* app = nullptr;
  auto [count, countOk] = s.call(*lookup, [&](GError** e) { return atspi_accessible_get_child_count(desktop, e); });
  for (int i = 0; countOk && i < count && !app; ++i) {
    auto [candidate, ok] = s.call(*lookup, [&](GError** e) { return atspi_accessible_get_child_at_index(desktop, i, e); });
    if (!candidate) continue;
    GErrorHolder e;
    if (ok && atspi_accessible_get_process_id(candidate, e.out()) == static_cast<guint>(*pid))
      app = candidate;
    else
      g_object_unref(candidate);
  }
  g_object_unref(desktop);
  if (!app) return nullptr;  // not accessible (xterm, ...)

  // Of the application's windows that hold the point, the one whose frame is closest to
  // the X window on top.
  AtspiAccessible* window = nullptr;
  long bestScore = 0;
  auto [windows, windowsOk] = s.call(*lookup, [&](GError** e) { return atspi_accessible_get_child_count(app, e); });
  for (int i = 0; windowsOk && i < windows && !lookup->gaveUp; ++i) {
    auto [w, ok] = s.call(*lookup, [&](GError** e) { return atspi_accessible_get_child_at_index(app, i, e); });
    if (!w) continue;
    auto r = s.screenExtents(*lookup, w);
    if (ok && r && contains(*r, x, y)) {
      long score = std::labs(r->x - top->rect.x) + std::labs(r->y - top->rect.y) +
                   std::labs(r->width - top->rect.width) + std::labs(r->height - top->rect.height);
      if (!window || score < bestScore) {
        if (window) g_object_unref(window);
        window = w;
        bestScore = score;
        continue;
      }
    }
    g_object_unref(w);
  }
  g_object_unref(app);
  if (!window) return nullptr;

  // Down through the children that hold the point; the deepest one is the answer.
  AtspiAccessible* current = window;
  for (int depth = 0; depth < 64 && !lookup->gaveUp; ++depth) {
    AtspiComponent* component = atspi_accessible_get_component_iface(current);
    if (!component) break;
    auto [child, ok] = s.call(*lookup, [&](GError** e) {
      return atspi_component_get_accessible_at_point(component, static_cast<gint>(x), static_cast<gint>(y),
                                                     ATSPI_COORD_TYPE_SCREEN, e);
    });
    g_object_unref(component);
    if (!ok || !child) break;
    auto r = s.screenExtents(*lookup, child);
    if (child == current || !r || !contains(*r, x, y)) {
      g_object_unref(child);
      break;
    }
    g_object_unref(current);
    current = child;
  }
  if (lookup->gaveUp) {
    g_object_unref(current);
    return nullptr;
  }
  return std::make_shared<AtspiElement>(current, lookup);
}

std::optional<Accessibility::Value> AtspiAccessibility::copyAttributeValue(const ElementRef& ref,
                                                                           const std::string& attribute) {
  const auto* element = dynamic_cast<const AtspiElement*>(ref.get());
  if (!element) return std::nullopt;
  std::lock_guard lock(atspiLock());
  auto& s = *state_;
  Lookup& lookup = *element->lookup;
  if (lookup.gaveUp || !s.ensure()) return std::nullopt;
  AtspiAccessible* obj = element->object;

  auto text = [&](auto read) -> std::optional<Value> {
    auto [value, ok] = s.call(lookup, [&](GError** e) { return read(obj, e); });
    auto str = takeString(value);
    if (!ok) return std::nullopt;
    if (!str) return Value{};
    return Value{*str};
  };
  auto role = [&](AtspiAccessible* o) -> std::optional<AtspiRole> {
    auto [r, ok] = s.call(lookup, [&](GError** e) { return atspi_accessible_get_role(o, e); });
    if (!ok || r == ATSPI_ROLE_INVALID) return std::nullopt;
    return r;
  };
  auto parentOf = [&](AtspiAccessible* o) -> AtspiAccessible* {
    auto [p, ok] = s.call(lookup, [&](GError** e) { return atspi_accessible_get_parent(o, e); });
    if (!ok && p) {
      g_object_unref(p);
      return nullptr;
    }
    return p;
  };

  if (attribute == "AXTitle") return text(atspi_accessible_get_name);
  if (attribute == "AXDescription") return text(atspi_accessible_get_description);
  if (attribute == "AXIdentifier") return text(atspi_accessible_get_accessible_id);
  // AT-SPI 2.46 has no help text, and GTK 3 gives tooltips as the description.
  if (attribute == "AXHelp") return Value{};
  if (attribute == "AXParent") {
    AtspiAccessible* p = parentOf(obj);
    if (!p) return lookup.gaveUp ? std::nullopt : std::optional<Value>(Value{});
    return Value{ElementRef(std::make_shared<AtspiElement>(p, element->lookup))};
  }
  if (attribute == "AXPosition" || attribute == "AXSize") {
    auto r = s.screenExtents(lookup, obj);
    if (!r) return std::nullopt;
    if (attribute == "AXPosition") return Value{Point{double(r->x), double(r->y)}};
    return Value{Size{double(r->width), double(r->height)}};
  }
  if (attribute == "AXRole" || attribute == "AXSubrole") {
    auto r = role(obj);
    if (!r) return std::nullopt;
    if (attribute == "AXSubrole") {
      auto sub = subroleText(*r);
      return sub ? Value{*sub} : Value{};
    }
    RoleContext context;
    if (roleNeedsParent(*r)) {
      // A tool bar wraps each button in a tool item: look through one plain container.
      AtspiAccessible* p = parentOf(obj);
      for (int level = 0; p && level < 2; ++level) {
        auto pr = role(p);
        context.parentRole = pr.value_or(ATSPI_ROLE_INVALID);
        if (*r != ATSPI_ROLE_PUSH_BUTTON || (pr != ATSPI_ROLE_PANEL && pr != ATSPI_ROLE_FILLER)) break;
        AtspiAccessible* up = parentOf(p);
        g_object_unref(p);
        p = up;
      }
      if (p) g_object_unref(p);
    }
    if (roleNeedsChildren(*r)) {
      auto [n, ok] = s.call(lookup, [&](GError** e) { return atspi_accessible_get_child_count(obj, e); });
      for (int i = 0; ok && i < n && i < 8 && !context.hasEditableEntry; ++i) {
        auto [c, cok] = s.call(lookup, [&](GError** e) { return atspi_accessible_get_child_at_index(obj, i, e); });
        if (!c) continue;
        auto cr = role(c);
        context.hasEditableEntry = cok && (cr == ATSPI_ROLE_ENTRY || cr == ATSPI_ROLE_TEXT);
        g_object_unref(c);
      }
    }
    return Value{roleText(*r, context)};
  }
  return std::nullopt;
}

}  // namespace quillory::lnx
