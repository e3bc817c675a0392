#include "platform/linux/atspi/AtspiAccessibility.hpp"

#include <X11/Xatom.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "platform/Log.hpp"
#include "platform/linux/atspi/AtspiRoles.hpp"
#include "platform/linux/x11/AppIdentity.hpp"
#include "platform/linux/x11/Monitors.hpp"
#include "platform/linux/x11/RootScale.hpp"
#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* nullPath = "/org/a11y/atspi/null";
constexpr const char* accessibleIface = "org.a11y.atspi.Accessible";
constexpr const char* componentIface = "org.a11y.atspi.Component";
constexpr guint32 screenCoords = 0;  // ATSPI_COORD_TYPE_SCREEN
// Enough of an application's windows to find one on screen among them.
constexpr std::size_t maxWindowsCompared = 16;

// An accessible object: the bus name of its application and its object path.
struct ObjectRef {
  std::string bus;
  std::string path;
  bool operator==(const ObjectRef&) const = default;
};

bool contains(const PixelRect& r, int px, int py) {
  return !r.empty() && px >= r.x && py >= r.y && px < r.x + r.width && py < r.y + r.height;
}

// One element-at-position lookup and what it learned about the application it asked.
struct Lookup {
  pid_t pid = 0;
  ObjectRef application;
  // Root pixels per point (Xft.dpi's) when the lookup was made.
  double rootScale = 1.0;
  // The application's AT-SPI units per point, found when first needed: root pixels for
  // most toolkits, GTK 3's own pixels under a window scale.
  std::optional<double> unitsPerPoint;
  int timeouts = 0;
  // The application did not answer twice: skip the rest. (Once is allowed for: an
  // application busy with the click itself was seen to miss one answer, then recover.)
  bool gaveUp = false;
};

// What one element has answered so far: the inspector reads position and size, name and
// description, role and subrole one by one, and reads the parent again for the role. Read
// and written under the accessibility's lock.
struct Answers {
  std::map<std::string, GVariant*> properties;  // of the Accessible interface, by name
  std::optional<PixelRect> extents;             // in the application's units
  std::optional<AtspiRole> role;
  std::optional<std::uint64_t> states;  // AtspiStateType bits
  ~Answers() {
    for (auto& [name, value] : properties) g_variant_unref(value);
  }
};

struct AtspiElement final : Accessibility::Element {
  AtspiElement(ObjectRef r, std::shared_ptr<Lookup> l) : ref(std::move(r)), lookup(std::move(l)) {}
  ObjectRef ref;
  std::shared_ptr<Lookup> lookup;
  mutable Answers answers;
};

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  explicit operator bool() const { return error != nullptr; }
};

struct VariantHolder {
  GVariant* v = nullptr;
  explicit VariantHolder(GVariant* value = nullptr) : v(value) {}
  VariantHolder(VariantHolder&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  VariantHolder& operator=(VariantHolder&& o) noexcept {
    std::swap(v, o.v);
    return *this;
  }
  ~VariantHolder() {
    if (v) g_variant_unref(v);
  }
  explicit operator bool() const { return v != nullptr; }
};

// "(so)" inside `v`, the null reference as nothing. A reference without a bus name
// belongs to the application that answered.
std::optional<ObjectRef> objectRef(GVariant* v, const std::string& answeredBy) {
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(v, "(&s&o)", &bus, &path);
  if (!path || std::string(path) == nullPath) return std::nullopt;
  return ObjectRef{bus && *bus ? bus : answeredBy, path};
}

// The accessibility bus' address: the environment's, else the session bus' answer.
std::optional<std::string> accessibilityBusAddress() {
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) return std::string(env);
  GErrorHolder error;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!session) return std::nullopt;
  // Asking starts the accessibility bus when D-Bus activates it on demand.
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(session);
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> out;
  if (address && *address) out = address;
  g_variant_unref(reply);
  return out;
}

bool hasState(std::uint64_t states, AtspiStateType state) { return (states >> state) & 1u; }

// The window's own area (no window-manager frame) in root coordinates.
std::optional<PixelRect> clientRect(X11Connection& x, Window w) {
  XWindowAttributes a{};
  int rx = 0, ry = 0;
  Window child = 0;
  X11Trap trap(x);
  if (!XGetWindowAttributes(x.display(), w, &a)) return std::nullopt;
  if (!XTranslateCoordinates(x.display(), w, x.root(), 0, 0, &rx, &ry, &child)) return std::nullopt;
  if (trap.replyFailed()) return std::nullopt;
  return PixelRect{rx, ry, a.width, a.height};
}

// A client is unmapped as it closes, before (or without) its window manager's frame.
bool viewable(X11Connection& x, Window w) {
  XWindowAttributes a{};
  X11Trap trap(x);
  return XGetWindowAttributes(x.display(), w, &a) && !trap.replyFailed() && a.map_state == IsViewable;
}

// Menus, combo-box lists and drop-downs: windows an application opens over its own.
bool isPopupType(X11Connection& x, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11Trap trap(x);
  bool popup = false;
  if (XGetWindowProperty(x.display(), w, x.atom("_NET_WM_WINDOW_TYPE"), 0, 16, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i)
      for (const char* name : {"_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                               "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_COMBO"})
        popup = popup || atoms[i] == x.atom(name);
  }
  if (data) XFree(data);
  return popup;
}

// What the logic needs of a top-level window; nothing for our own windows or a window
// without an owner.
std::optional<Accessibility::ScreenWindow> describe(X11Connection& x, const TopLevel& top, double scale) {
  Window client = clientOf(x, top.window);
  if (!client) client = top.window;
  auto pid = windowPid(x, client);
  if (!pid) return std::nullopt;
  // Our own windows answer through GTK's bridge on the main thread, which may be the
  // very thread waiting for this lookup.
  if (*pid == getpid()) return std::nullopt;
  Accessibility::ScreenWindow out;
  out.pid = *pid;
  out.frame = toPoints(clientRect(x, client).value_or(top.rect), scale);
  out.title = windowTitle(x, client);
  out.popup = top.overrideRedirect || isPopupType(x, client);
  out.closed = !top.viewable || !viewable(x, client);
  out.number = client;
  // Cheap (two properties; desktop entries are read once): the name is what tells the user
  // which application to restart when it is not on the accessibility bus.
  if (auto app = applicationOf(x, client)) {
    out.appId = app->bundleIdentifier.value_or("");
    out.appName = app->localizedName.value_or("");
  }
  return out;
}

}  // namespace

// Every query goes over a private connection to the accessibility bus, with a bound on
// each call. libatspi's connection is not usable here: in a GTK process the toolkit's
// accessibility bridge shares it and the main loop dispatches it, and replies to calls
// made on another thread were seen to go astray there, each costing a whole timeout.
struct AtspiAccessibility::State {
  GDBusConnection* bus = nullptr;
  std::unique_ptr<X11Connection> x;
  // Applications that timed out recently, by pid, until when they are skipped.
  std::map<pid_t, SteadyClock::time_point> unresponsive;
  // The process behind each unique bus name: a bus never hands a name out twice.
  std::map<std::string, pid_t> processes;

  ~State() {
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  bool ensure() {
    if (bus && g_dbus_connection_is_closed(bus)) {
      g_object_unref(bus);
      bus = nullptr;
      processes.clear();
    }
    if (!bus) {
      auto address = accessibilityBusAddress();
      if (!address) return false;
      auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      bus = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, nullptr);
      if (!bus) return false;
      g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    if (!x || x->broken()) {
      auto conn = X11Connection::open();
      if (!conn) return false;
      x = std::move(*conn);
    }
    return true;
  }

  // One bounded call; a call that ran out of time counts against the application.
  VariantHolder call(Lookup& lookup, const ObjectRef& obj, const char* iface, const char* method,
                     GVariant* args, const char* replyType) {
    if (lookup.gaveUp) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return VariantHolder();
    }
    GErrorHolder error;
    GVariant* reply = g_dbus_connection_call_sync(bus, obj.bus.c_str(), obj.path.c_str(), iface, method, args,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  callTimeoutMs, nullptr, error.out());
    if (error && g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) && ++lookup.timeouts >= 2) {
      lookup.gaveUp = true;
      if (lookup.pid) unresponsive[lookup.pid] = SteadyClock::now() + std::chrono::seconds(10);
    }
    return VariantHolder(reply);
  }

  // A property of the Accessible interface, unwrapped; with `answers`, asked once. Always
  // one Get per property, never GetAll: Qt 5.15 and 6.4 crash answering GetAll on an
  // accessible (their bridge), and one Get costs about what GetAll does.
  VariantHolder property(Lookup& lookup, const ObjectRef& obj, const char* name, Answers* answers = nullptr) {
    if (answers)
      if (auto it = answers->properties.find(name); it != answers->properties.end())
        return VariantHolder(g_variant_ref(it->second));
    auto reply = call(lookup, obj, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", accessibleIface, name), "(v)");
    if (!reply) return reply;
    GVariant* inner = nullptr;
    g_variant_get(reply.v, "(v)", &inner);
    if (answers) answers->properties.emplace(name, g_variant_ref(inner));
    return VariantHolder(inner);
  }

  std::optional<std::string> text(Lookup& lookup, const ObjectRef& obj, const char* name, Answers* answers) {
    auto v = property(lookup, obj, name, answers);
    if (!v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(v.v, nullptr));
  }

  std::optional<PixelRect> screenExtents(Lookup& lookup, const ObjectRef& obj) {
    auto reply =
        call(lookup, obj, componentIface, "GetExtents", g_variant_new("(u)", screenCoords), "((iiii))");
    if (!reply) return std::nullopt;
    PixelRect r;
    g_variant_get(reply.v, "((iiii))", &r.x, &r.y, &r.width, &r.height);
    return r;
  }

  std::optional<ObjectRef> accessibleAtPoint(Lookup& lookup, const ObjectRef& obj, int px, int py) {
    auto reply = call(lookup, obj, componentIface, "GetAccessibleAtPoint",
                      g_variant_new("(iiu)", px, py, screenCoords), "((so))");
    if (!reply) return std::nullopt;
    GVariant* inner = g_variant_get_child_value(reply.v, 0);
    auto out = objectRef(inner, obj.bus);
    g_variant_unref(inner);
    return out;
  }

  std::optional<AtspiRole> role(Lookup& lookup, const ObjectRef& obj) {
    auto reply = call(lookup, obj, accessibleIface, "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    guint32 r = 0;
    g_variant_get(reply.v, "(u)", &r);
    if (r == ATSPI_ROLE_INVALID) return std::nullopt;
    return static_cast<AtspiRole>(r);
  }

  // The parent; nothing at the top; failure when the application did not answer.
  std::optional<std::optional<ObjectRef>> parent(Lookup& lookup, const ObjectRef& obj,
                                                 Answers* answers = nullptr) {
    auto v = property(lookup, obj, "Parent", answers);
    if (!v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE("(so)"))) return std::nullopt;
    return objectRef(v.v, obj.bus);
  }

  // The children, at most `limit` of them; failure when the application did not answer.
  std::optional<std::vector<ObjectRef>> children(Lookup& lookup, const ObjectRef& obj, std::size_t limit) {
    auto reply = call(lookup, obj, accessibleIface, "GetChildren", nullptr, "(a(so))");
    if (!reply) return std::nullopt;
    std::vector<ObjectRef> out;
    GVariant* list = g_variant_get_child_value(reply.v, 0);
    const gsize n = g_variant_n_children(list);
    for (gsize i = 0; i < n && out.size() < limit; ++i) {
      GVariant* child = g_variant_get_child_value(list, i);
      if (auto ref = objectRef(child, obj.bus)) out.push_back(std::move(*ref));
      g_variant_unref(child);
    }
    g_variant_unref(list);
    return out;
  }

  // The first target of one kind of relation; nothing when there is none.
  std::optional<std::optional<ObjectRef>> relationTarget(Lookup& lookup, const ObjectRef& obj,
                                                         AtspiRelationType type) {
    auto reply = call(lookup, obj, accessibleIface, "GetRelationSet", nullptr, "(a(ua(so)))");
    if (!reply) return std::nullopt;
    std::optional<ObjectRef> out;
    GVariant* set = g_variant_get_child_value(reply.v, 0);
    const gsize n = g_variant_n_children(set);
    for (gsize i = 0; i < n && !out; ++i) {
      GVariant* relation = g_variant_get_child_value(set, i);
      guint32 kind = 0;
      GVariant* targets = nullptr;
      g_variant_get(relation, "(u@a(so))", &kind, &targets);
      if (kind == static_cast<guint32>(type) && g_variant_n_children(targets) > 0) {
        GVariant* first = g_variant_get_child_value(targets, 0);
        out = objectRef(first, obj.bus);
        g_variant_unref(first);
      }
      g_variant_unref(targets);
      g_variant_unref(relation);
    }
    g_variant_unref(set);
    return out;
  }

  std::optional<std::uint64_t> states(Lookup& lookup, const ObjectRef& obj) {
    auto reply = call(lookup, obj, accessibleIface, "GetState", nullptr, "(au)");
    if (!reply) return std::nullopt;
    GVariant* words = g_variant_get_child_value(reply.v, 0);
    std::uint64_t bits = 0;
    const gsize n = std::min<gsize>(g_variant_n_children(words), 2);
    for (gsize i = 0; i < n; ++i) {
      GVariant* w = g_variant_get_child_value(words, i);
      bits |= static_cast<std::uint64_t>(g_variant_get_uint32(w)) << (32 * i);
      g_variant_unref(w);
    }
    g_variant_unref(words);
    return bits;
  }

  // One of the object's attributes ("placeholder-text"); nothing when it has none.
  std::optional<std::string> objectAttribute(Lookup& lookup, const ObjectRef& obj, const char* key) {
    auto reply = call(lookup, obj, accessibleIface, "GetAttributes", nullptr, "(a{ss})");
    if (!reply) return std::nullopt;
    GVariant* dict = g_variant_get_child_value(reply.v, 0);
    const gchar* value = nullptr;
    std::optional<std::string> out;
    if (g_variant_lookup(dict, key, "&s", &value) && value && *value) out = value;
    g_variant_unref(dict);
    return out;
  }

  // A property of the application object ("ToolkitName", "Version").
  std::optional<std::string> applicationProperty(Lookup& lookup, const ObjectRef& obj, const char* name) {
    auto reply = call(lookup, obj, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.a11y.atspi.Application", name), "(v)");
    if (!reply) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(reply.v, "(v)", &inner);
    std::optional<std::string> out;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    return out;
  }

  // Callers speak points, the application its own units: compared once per lookup,
  // where its top-level windows say they are and where X shows them tell which.
  double unitsPerPoint(Lookup& lookup) {
    if (lookup.unitsPerPoint) return *lookup.unitsPerPoint;
    std::vector<PixelRect> reported, onScreen;
    for (const auto& window :
         children(lookup, lookup.application, maxWindowsCompared).value_or(std::vector<ObjectRef>{}))
      if (auto r = screenExtents(lookup, window)) reported.push_back(*r);
    for (const auto& window : listClientWindows(*x, true)) {
      if (window.pid != lookup.pid) continue;
      onScreen.push_back(window.frameRect);
      if (auto client = clientRect(*x, window.client)) onScreen.push_back(*client);
    }
    const int windowScale = reportedWindowScale(reported, onScreen);
    if (windowScale != 1)
      log::debug(log::domain::events, "process %d answers in pixels of window scale %d", int(lookup.pid),
                 windowScale);
    lookup.unitsPerPoint = toolkitPixelsPerPoint(lookup.rootScale, windowScale);
    return *lookup.unitsPerPoint;
  }

  // The process behind a bus name, as the accessibility bus knows it.
  std::optional<pid_t> processOf(Lookup& lookup, const std::string& busName) {
    if (auto it = processes.find(busName); it != processes.end()) return it->second;
    auto reply =
        call(lookup, ObjectRef{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", busName.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.v, "(u)", &pid);
    if (busName.starts_with(':')) processes[busName] = static_cast<pid_t>(pid);
    return static_cast<pid_t>(pid);
  }
};

AtspiAccessibility::AtspiAccessibility() : state_(std::make_unique<State>()) {}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isProcessTrusted() { return accessibilityBusAddress().has_value(); }

void AtspiAccessibility::requestTrust() { switchOn(); }

void AtspiAccessibility::switchOn() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return;
  GErrorHolder error;
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, error.out());
  if (reply) g_variant_unref(reply);
  if (error) log::debug(log::domain::events, "IsEnabled not set: %s", error.error->message);
  g_object_unref(session);
  // The registry starts on its first call; applications look for it when they start.
  auto locked = state_.lock();
  auto& s = **locked;
  if (!s.ensure()) return;
  GVariant* wake =
      g_dbus_connection_call_sync(s.bus, registryName, rootPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", accessibleIface, "ChildCount"), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr);
  if (wake) g_variant_unref(wake);
}

std::optional<Accessibility::ScreenWindow> AtspiAccessibility::windowAt(float px, float py) {
  auto locked = state_.lock();
  auto& s = **locked;
  if (!s.ensure()) return std::nullopt;
  const double scale = xftScale(*s.x);
  const int x = pixelAt(px, scale), y = pixelAt(py, scale);
  // AT-SPI knows no stacking order: X says which window is on top at the point, and
  // only the application owning that window may answer. A covered window never does.
  std::optional<TopLevel> top;
  auto levels = listTopLevels(*s.x);
  for (auto it = levels.rbegin(); it != levels.rend(); ++it)
    if (it->viewable && contains(it->rect, x, y)) {
      top = *it;
      break;
    }
  if (!top) return std::nullopt;
  return describe(*s.x, *top, scale);
}

std::optional<Accessibility::ScreenWindow> AtspiAccessibility::windowNumbered(std::uint64_t number) {
  auto locked = state_.lock();
  auto& s = **locked;
  if (!s.ensure()) return std::nullopt;
  // Unmapped since is fine: a menu the click's release closed still tells whose it was.
  for (const auto& level : listTopLevels(*s.x))
    if (level.window == number) return describe(*s.x, level, xftScale(*s.x));
  return std::nullopt;
}

std::vector<Accessibility::ScreenWindow> AtspiAccessibility::screenWindows() {
  auto locked = state_.lock();
  auto& s = **locked;
  std::vector<ScreenWindow> out;
  if (!s.ensure()) return out;
  const double scale = xftScale(*s.x);
  for (const auto& w : listClientWindows(*s.x, true)) {
    if (w.layer != 0 || !w.pid || *w.pid == getpid()) continue;
    auto rect = clientRect(*s.x, w.client);
    if (!rect) continue;
    ScreenWindow window{*w.pid, toPoints(*rect, scale), w.title, false};
    window.number = w.client;
    out.push_back(std::move(window));
  }
  return out;
}

Accessibility::ElementRef AtspiAccessibility::applicationOf(std::int64_t pid) {
  auto locked = state_.lock();
  auto& s = **locked;
  if (!s.ensure()) return nullptr;
  if (auto it = s.unresponsive.find(pid); it != s.unresponsive.end()) {
    if (SteadyClock::now() < it->second) return nullptr;
    s.unresponsive.erase(it);
  }
  // The registry and the bus answer for every application; only the application's own
  // calls count against it.
  Lookup registry;
  auto apps = s.children(registry, ObjectRef{registryName, rootPath}, 4096);
  if (!apps) return nullptr;
  for (auto& candidate : *apps)
    if (s.processOf(registry, candidate.bus) == pid) {
      auto lookup = std::make_shared<Lookup>();
      lookup->pid = static_cast<pid_t>(pid);
      lookup->application = candidate;
      lookup->rootScale = xftScale(*s.x);
      return std::make_shared<AtspiElement>(candidate, lookup);
    }
  return nullptr;  // not accessible (xterm, ...), or not told before it started
}

std::optional<std::vector<Accessibility::ElementRef>> AtspiAccessibility::children(const ElementRef& ref) {
  const auto* element = dynamic_cast<const AtspiElement*>(ref.get());
  if (!element) return std::nullopt;
  auto locked = state_.lock();
  auto& s = **locked;
  if (element->lookup->gaveUp || !s.ensure()) return std::nullopt;
  auto kids = s.children(*element->lookup, element->ref, maxChildren);
  if (!kids) return std::nullopt;
  std::vector<ElementRef> out;
  out.reserve(kids->size());
  for (auto& k : *kids) out.push_back(std::make_shared<AtspiElement>(std::move(k), element->lookup));
  return out;
}

Accessibility::ElementRef AtspiAccessibility::childAtPoint(const ElementRef& ref, Point position) {
  const auto* element = dynamic_cast<const AtspiElement*>(ref.get());
  if (!element) return nullptr;
  auto locked = state_.lock();
  auto& s = **locked;
  Lookup& lookup = *element->lookup;
  if (lookup.gaveUp || !s.ensure()) return nullptr;
  const double scale = s.unitsPerPoint(lookup);
  auto child =
      s.accessibleAtPoint(lookup, element->ref, pixelAt(position.x, scale), pixelAt(position.y, scale));
  if (!child) return nullptr;
  if (*child == element->ref) return ref;
  return std::make_shared<AtspiElement>(std::move(*child), element->lookup);
}

std::optional<Accessibility::Value> AtspiAccessibility::copyAttributeValue(const ElementRef& ref,
                                                                           const std::string& attribute) {
  const auto* element = dynamic_cast<const AtspiElement*>(ref.get());
  if (!element) return std::nullopt;
  auto locked = state_.lock();
  auto& s = **locked;
  Lookup& lookup = *element->lookup;
  if (lookup.gaveUp || !s.ensure()) return std::nullopt;
  const ObjectRef& obj = element->ref;
  Answers& answers = element->answers;

  auto text = [&](const char* property) -> std::optional<Value> {
    auto t = s.text(lookup, obj, property, &answers);
    if (!t) return std::nullopt;
    return Value{*t};
  };
  auto related = [&](AtspiRelationType type) -> std::optional<Value> {
    auto target = s.relationTarget(lookup, obj, type);
    if (!target) return std::nullopt;
    if (!*target) return Value{};
    return Value{ElementRef(std::make_shared<AtspiElement>(std::move(**target), element->lookup))};
  };
  auto states = [&]() -> std::optional<std::uint64_t> {
    if (!answers.states) answers.states = s.states(lookup, obj);
    return answers.states;
  };

  if (attribute == "AXTitle") return text("Name");
  if (attribute == "AXDescription") return text("Description");
  if (attribute == "AXIdentifier") return text("AccessibleId");
  // AT-SPI 2.46 has no help text, and GTK 3 gives tooltips as the description.
  if (attribute == "AXHelp") return Value{};
  if (attribute == "AXParent") {
    auto p = s.parent(lookup, obj, &answers);
    if (!p) return std::nullopt;
    if (!*p) return Value{};
    return Value{ElementRef(std::make_shared<AtspiElement>(std::move(**p), element->lookup))};
  }
  if (attribute == "AXPosition" || attribute == "AXSize") {
    if (!answers.extents) answers.extents = s.screenExtents(lookup, obj);
    if (!answers.extents) return std::nullopt;
    const GlobalRect r = toPoints(*answers.extents, s.unitsPerPoint(lookup));
    if (attribute == "AXPosition") return Value{Point{r.x, r.y}};
    return Value{Size{r.width, r.height}};
  }
  if (attribute == "AXShowing") {
    auto st = states();
    if (!st) return std::nullopt;
    return Value{hasState(*st, ATSPI_STATE_SHOWING)};
  }
  if (attribute == "AXLabelFor") return related(ATSPI_RELATION_LABEL_FOR);
  if (attribute == "AXTitleUIElement") return related(ATSPI_RELATION_LABELLED_BY);
  if (attribute == "AXPlaceholderValue") {
    auto v = s.objectAttribute(lookup, obj, "placeholder-text");
    if (!v) return std::nullopt;
    return Value{*v};
  }
  if (attribute == "AXToolkit") {
    auto name = s.applicationProperty(lookup, obj, "ToolkitName");
    if (!name) return std::nullopt;
    auto version = s.applicationProperty(lookup, obj, "Version").value_or("");
    return Value{version.empty() ? *name : *name + " " + version};
  }
  if (attribute == "AXRole" || attribute == "AXSubrole") {
    if (!answers.role) answers.role = s.role(lookup, obj);
    auto r = answers.role;
    if (!r) return std::nullopt;
    if (attribute == "AXSubrole") {
      auto sub = subroleText(*r);
      return sub ? Value{*sub} : Value{};
    }
    RoleContext context;
    if (roleNeedsParent(*r)) {
      // A tool bar wraps each button in a tool item: look through one plain container.
      auto p = s.parent(lookup, obj, &answers).value_or(std::nullopt);
      for (int level = 0; p && level < 2; ++level) {
        auto pr = s.role(lookup, *p);
        context.parentRole = pr.value_or(ATSPI_ROLE_INVALID);
        if (*r != ATSPI_ROLE_PUSH_BUTTON || (pr != ATSPI_ROLE_PANEL && pr != ATSPI_ROLE_FILLER)) break;
        p = s.parent(lookup, *p).value_or(std::nullopt);
      }
    }
    if (roleNeedsChildren(*r)) {
      for (auto& c : s.children(lookup, obj, 8).value_or(std::vector<ObjectRef>{})) {
        auto cr = s.role(lookup, c);
        if (cr == ATSPI_ROLE_ENTRY || cr == ATSPI_ROLE_TEXT) {
          context.hasEditableEntry = true;
          break;
        }
      }
    }
    if (roleNeedsStates(*r)) {
      auto st = states().value_or(0);
      context.singleLine = hasState(st, ATSPI_STATE_SINGLE_LINE);
      context.multiLine = hasState(st, ATSPI_STATE_MULTI_LINE);
      context.editable = hasState(st, ATSPI_STATE_EDITABLE);
      context.hasPopup = hasState(st, ATSPI_STATE_HAS_POPUP);
    }
    return Value{roleText(*r, context)};
  }
  return std::nullopt;
}

}  // namespace quillory::lnx
