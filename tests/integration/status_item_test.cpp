// Quillory's status item as a panel sees it: a stand-in StatusNotifierWatcher on the session
// bus receives the item's registration, reads its icon and reads and clicks its menu over
// com.canonical.dbusmenu, or a panel of our own draws the menu with the menu client the XFCE
// panel uses. Quillory runs installed, with a stand-in editor server. Without a watcher the
// item falls back to a menu of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/linux/tray/AppIndicatorStatusItem.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

using namespace quillory::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Introspection data for the watcher interface; the handlers below act only on
// RegisterStatusNotifierItem and answer every other method with an empty reply.
constexpr const char* watcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// What a panel runs: the watcher that items register with, here on a thread of its own.
class StandInWatcher {
 public:
  // The connection that owns the item and the object path where its properties and menu are asked
  // for.
  struct Item {
    std::string busName, path;
  };

  // This waits up to 20 seconds but does not fail when the name never comes; SetUp asserts ready()
  // instead.
  StandInWatcher() {
    thread_ = std::thread([this] { serve(); });
    waitUntil([this] { return ready(); }, 20s);
  }
  // Quitting the loop makes serve return and give up its name and object on its own thread. The
  // join has to come before the unrefs, because that thread still uses loop_ and context_ until it
  // ends.
  ~StandInWatcher() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // owned_ is written by the name-acquired callback on the watcher's thread and read here on the
  // test's thread, so both sides take mutex_.
  bool ready() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  // Returns a copy, so callers can iterate over it while the watcher thread keeps appending.
  std::vector<Item> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  // With context_ as this thread's default, the object and name callbacks registered below are
  // dispatched by loop_ on this thread. Teardown runs in reverse order once the loop has been
  // quit.
  void serve() {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
    // The vtable is static because GDBus keeps a pointer to it for as long as the object stays
    // registered. The set-property slot is null, since every property is read-only.
    static const GDBusInterfaceVTable vtable = {
        &StandInWatcher::method, &StandInWatcher::property, nullptr, {}};
    guint object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    // Only a name-acquired callback is given, so a name that is never obtained, or is lost, leaves
    // owned_ false.
    guint name = g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer self) {
          auto* watcher = static_cast<StandInWatcher*>(self);
          std::lock_guard lock(watcher->mutex_);
          watcher->owned_ = true;
        },
        nullptr, this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }
  static void method(GDBusConnection* bus, const char* sender, const char*, const char*, const char* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<StandInWatcher*>(self);
    if (std::string(name) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      // "&s" borrows the string from parameters, so service stays valid only while parameters
      // does.
      g_variant_get(parameters, "(&s)", &service);
      // An item names either its object path on the caller's connection or a bus name.
      Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
      {
        std::lock_guard lock(watcher->mutex_);
        watcher->items_.push_back(item);
      }
      // The bus name and the path are joined with no separator, e.g. ":1.42" and
      // "/StatusNotifierItem" become ":1.42/StatusNotifierItem"; the property getter lists items
      // in the same form.
      std::string full = item.busName + item.path;
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()),
                                    nullptr);
    }
    // Each method call gets an empty reply, including RegisterStatusNotifierHost, which records
    // nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Two properties have fixed answers; any other name, which in the XML can only be
  // RegisteredStatusNotifierItems, gets the joined names of all items registered so far.
  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                            GError**, gpointer self) {
    auto* watcher = static_cast<StandInWatcher*>(self);
    const std::string property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    std::lock_guard lock(watcher->mutex_);
    for (auto& item : watcher->items_) g_variant_builder_add(&names, "s", (item.busName + item.path).c_str());
    return g_variant_builder_end(&names);
  }

  // context_ is declared before loop_, which is built on it; both are created before the
  // constructor body starts the thread that uses them.
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::thread thread_;
  // Guards owned_ and items_, the only members the watcher thread writes.
  std::mutex mutex_;
  bool owned_ = false;
  std::vector<Item> items_;
};

// One entry of the item's menu as com.canonical.dbusmenu describes it.
struct MenuEntry {
  // The dbusmenu id that an Event call names in order to click this entry.
  int id = 0;
  std::string label;  // "---" for a separator
  // Stays true when the entry sends no "enabled" property.
  bool enabled = true;
  std::string shortcut;  // "Control+r"
};

// The panel's side: reading the item and its menu, clicking entries.
class PanelView {
 public:
  // Holds its own reference to the session bus and releases it in the destructor.
  explicit PanelView(StandInWatcher::Item item) : item_(std::move(item)) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }
  ~PanelView() { g_object_unref(bus_); }

  // A text property of the item ("IconName", "Title", "Menu"); empty when unanswered.
  std::string property(const char* name) {
    // The reply type "(v)" makes GDBus refuse any other shape; that refusal, an error or an item
    // that does not answer all give a null reply and so an empty string.
    GVariant* reply = call(item_.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // "Menu" comes back as an object path and "IconName" or "Title" as strings; a value of any
    // other type gives an empty string.
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  // The visible entries of the menu's top level, in order.
  std::vector<MenuEntry> menu() {
    std::vector<MenuEntry> entries;
    // Parent 0 is the root, depth -1 asks for the whole tree, and an empty property list asks for
    // every property. The reply is a revision followed by the root as (id, properties, children),
    // and only the root's direct children are read.
    GVariant* reply = call(property("Menu"), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply) return entries;
    // Child 1 of the reply is the root node, and child 2 of the root is its array of children,
    // each boxed in a variant.
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry;
      GVariant* props = nullptr;
      // Passing nullptr for "@av" skips each entry's own children.
      g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
      gboolean flag = TRUE;
      const char* text = nullptr;
      // An entry with no "visible" key counts as visible. flag is reused for "enabled" and only
      // read when that key is present.
      bool visible = !g_variant_lookup(props, "visible", "b", &flag) || flag;
      if (g_variant_lookup(props, "enabled", "b", &flag)) entry.enabled = flag;
      // The separator type is checked first, so a separator reads as "---" even if it also carries
      // a label.
      if (g_variant_lookup(props, "type", "&s", &text) && std::string(text) == "separator")
        entry.label = "---";
      else if (g_variant_lookup(props, "label", "&s", &text))
        entry.label = text;
      // A shortcut is a list of key combinations, each a list of key names; only the first
      // combination is read, e.g. [["Control","r"]] gives "Control+r".
      if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
        if (g_variant_n_children(keys) > 0) {
          GVariant* combo = g_variant_get_child_value(keys, 0);
          for (gsize k = 0; k < g_variant_n_children(combo); ++k) {
            GVariant* key = g_variant_get_child_value(combo, k);
            entry.shortcut += (k ? "+" : "") + std::string(g_variant_get_string(key, nullptr));
            g_variant_unref(key);
          }
          g_variant_unref(combo);
        }
        g_variant_unref(keys);
      }
      // Hidden entries are left out only after parsing, so the positions in the returned list skip
      // them.
      if (visible) entries.push_back(entry);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (auto& entry : menu()) out.push_back(entry.label);
    return out;
  }
  // Clicks the entry with this label; false when the menu has none.
  bool click(const std::string& label) {
    // The menu is read again on each click, so the id sent belongs to the current layout. The
    // first entry with a matching label is the one clicked.
    for (auto& entry : menu())
      if (entry.label == label) {
        // The Event arguments are the entry's id, the event name, an int32 0 as its data and a
        // timestamp of 0. A null reply, from an error or the 10-second timeout, returns false.
        GVariant* reply =
            call(property("Menu"), "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
      }
    return false;
  }

 private:
  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                 const char* replyType) {
    // Without a path the call never takes ownership of parameters, so sinking and unreffing here
    // frees a value that would otherwise be floating.
    if (path.empty()) {
      g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    GError* error = nullptr;
    // Any error is dropped, and the caller sees only a null reply.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, item_.busName.c_str(), path.c_str(), interface, method, parameters,
        replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_clear_error(&error);
    return reply;
  }

  StandInWatcher::Item item_;
  GDBusConnection* bus_ = nullptr;
};

// The recording folders that hold a finished movie.
std::vector<fs::path> finishedMovies(const fs::path& recordings) {
  // The error_code overload turns a missing or unreadable recordings folder into an empty list
  // instead of an exception; sorting gives a fixed order.
  std::vector<fs::path> movies;
  std::error_code ec;
  for (auto& folder : fs::directory_iterator(recordings, ec))
    if (fs::exists(folder.path() / "recording.mov")) movies.push_back(folder.path() / "recording.mov");
  std::sort(movies.begin(), movies.end());
  return movies;
}

// Gives 0 when the probe returns no object or no "format" section. The duration is read as a
// string and parsed with atof, so a missing one also gives 0.
double durationSeconds(const fs::path& movie) {
  auto info = probe(movie.string());
  if (!info.is_object() || !info.contains("format")) return 0;
  return std::atof(info["format"].value("duration", "0").c_str());
}

class StatusItemTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path resources, recordings;
  std::vector<std::string> env;
  // As a fixture member the watcher is built before SetUp and destroyed after the test, so each
  // test gets its own watcher thread and its own registrations.
  StandInWatcher watcher;

  void SetUp() override {
    ASSERT_TRUE(watcher.ready()) << "the stand-in watcher could not take its name";
    resources =
        makeInstalledLayout(dir.path, QUILLORY_SOURCE_DIR "/tests/integration/fixtures/shell-editor.mjs");
    recordings = fs::path(dir.path) / "recordings";
    fs::create_directories(recordings);
    // State and config go into the temporary folder so that runs do not share them; the request
    // log path is passed to the editor server from the fixture script.
    env = {"QUILLORY_RESOURCES=" + resources.string(),
           "QUILLORY_TEST_REQUEST_LOG=" + dir.path + "/requests.jsonl",
           "XDG_STATE_HOME=" + dir.path + "/state",
           "XDG_CONFIG_HOME=" + dir.path + "/config",
           "QUILLORY_RECORDINGS_DIR=" + recordings.string(),
           "WEBKIT_DISABLE_COMPOSITING_MODE=1",
           "LIBGL_ALWAYS_SOFTWARE=1"};
  }
  // Processes matched by the installed node path followed by a space, which are the editor server
  // processes started from this layout.
  std::vector<pid_t> servers() { return processesWithCommandLine((resources / "node").string() + " "); }
  // The item that registered first, once its menu answers.
  std::optional<StandInWatcher::Item> registered() {
    // The item can register before its menu answers, so this also waits for a fresh PanelView to
    // read a non-empty menu.
    if (!waitUntil([&] { return !watcher.items().empty(); }, 60s)) return std::nullopt;
    auto item = watcher.items().front();
    if (!waitUntil([&] { return !PanelView(item).menu().empty(); }, 30s)) return std::nullopt;
    return item;
  }
};

TEST_F(StatusItemTest, TheMenuRecordsTheDisplayAndTheIconFollowsTheState) {
  SpawnedProcess app({QUILLORY_BINARY}, env);
  auto item = registered();
  ASSERT_TRUE(item) << app.output();
  PanelView panel(*item);
  EXPECT_TRUE(waitUntil([&] { return panel.property("IconName") == "quillory-record-circle"; }, 20s));
  EXPECT_EQ(panel.property("Title"), "Quillory");
  // Separators count as entries, which puts the version line at index 2.
  EXPECT_EQ(panel.labels(), (std::vector<std::string>{"Start Recording", "---", "Quillory 0.0.0", "---",
                                                      "Open Quillory", "Reload UI", "Quit Quillory"}));
  auto menu = panel.menu();
  // Panels show an exported shortcut beside its entry, and the GTK menu client does not act
  // on the key (see the test panel below): none is exported.
  for (const auto& entry : menu) EXPECT_EQ(entry.shortcut, "") << entry.label;
  EXPECT_FALSE(menu[2].enabled) << "the version line is text";

  ASSERT_TRUE(panel.click("Start Recording"));
  ASSERT_TRUE(waitUntil([&] { return panel.property("IconName") == "quillory-stop-circle-fill"; }, 60s))
      << app.output();
  EXPECT_EQ(panel.labels().front(), "Stop Recording");
  std::this_thread::sleep_for(2s);  // something to record
  ASSERT_TRUE(panel.click("Stop Recording"));
  ASSERT_TRUE(waitUntil([&] { return panel.property("IconName") == "quillory-record-circle"; }, 60s));
  // A finished recording adds two entries, taking the menu from 7 to 9, with the new one at index
  // 2.
  ASSERT_TRUE(waitUntil([&] { return panel.labels().size() == 9; }, 20s));
  EXPECT_TRUE(panel.labels()[2].starts_with("Show Last Recording (")) << panel.labels()[2];
  auto movies = finishedMovies(recordings);
  ASSERT_EQ(movies.size(), 1u);
  // Two seconds were recorded, so anything above one second shows that the movie holds the
  // recording.
  EXPECT_GT(durationSeconds(movies[0]), 1.0);
}

// The X server tells of a press into the panel as a press into the panel's windows: the
// press on the item that shows its menu and the one that chooses "Stop Recording" are no
// steps of the recording; a click into another application is one.
TEST_F(StatusItemTest, PressesOnTheItemAndOnItsMenuInThePanelAreNoSteps) {
  // With --background no window opens; only the item appears.
  SpawnedProcess app({QUILLORY_BINARY, "--background"}, env);
  auto item = registered();
  ASSERT_TRUE(item) << app.output();
  PanelView panel(*item);
  // The test panel draws the item and its menu from the bus name and the menu path; reportedWidget
  // waits for it to report where its icon is.
  SpawnedProcess drawn({QUILLORY_TEST_PANEL, item->busName, panel.property("Menu"), "--at", "1400", "40"});
  auto icon = reportedWidget(drawn, "icon", 30s);
  ASSERT_TRUE(icon) << drawn.output();
  // Another application's button; a click on it is the only one the recording should keep.
  SpawnedProcess other({QUILLORY_GTK_TESTAPP, "--at", "300", "300"});
  auto button = reportedWidget(other, "button", 30s);
  ASSERT_TRUE(button) << other.output();

  ASSERT_TRUE(panel.click("Start Recording"));
  ASSERT_TRUE(waitUntil([&] { return panel.property("IconName") == "quillory-stop-circle-fill"; }, 60s))
      << app.output();
  std::this_thread::sleep_for(1s);
  auto clickAt = [](int x, int y) {
    // --sync makes xdotool wait until the pointer has reached the point before it clicks; the
    // return value is the shell's exit status.
    return shell("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  };
  ASSERT_EQ(clickAt(button->centreX(), button->centreY()), 0);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(clickAt(icon->centreX(), icon->centreY()), 0);
  auto entry = drawn.waitForLine("Stop Recording", 20s);
  ASSERT_TRUE(entry) << drawn.output();
  // The panel's line reads "... entry X Y WIDTH HEIGHT", so parsing from "entry" puts that word
  // into word and the four numbers after it; e.g. "entry 1380 60 180 28" gives a click at (1470,
  // 74).
  std::istringstream where(entry->substr(entry->find("entry")));
  std::string word;
  int x = 0, y = 0, width = 0, height = 0;
  where >> word >> x >> y >> width >> height;
  std::this_thread::sleep_for(1500ms);  // a person reads the menu
  ASSERT_EQ(clickAt(x + width / 2, y + height / 2), 0);
  ASSERT_TRUE(waitUntil([&] { return panel.property("IconName") == "quillory-record-circle"; }, 60s))
      << "the menu's entry stopped the recording";

  auto movies = finishedMovies(recordings);
  ASSERT_EQ(movies.size(), 1u);
  const fs::path sidecar = movies[0].parent_path() / "recording.sidecar.json";
  ASSERT_TRUE(waitUntil([&] { return fs::exists(sidecar); }, 30s));
  auto doc = nlohmann::json::parse(fileText(sidecar.string()), nullptr, false);
  std::vector<nlohmann::json> clicks;
  for (auto& e : doc["events"])
    if (e["type"] == "click") clicks.push_back(e);
  // Three clicks were made, and only the one on the other application's button may appear as a
  // step.
  ASSERT_EQ(clicks.size(), 1u) << doc["events"].dump(1);
  // The recorded point may be up to 2 pixels away from the button's centre.
  EXPECT_NEAR(clicks[0]["point"]["x"].get<double>(), button->centreX(), 2);
  EXPECT_NEAR(clicks[0]["point"]["y"].get<double>(), button->centreY(), 2);
}

TEST_F(StatusItemTest, ClosingTheWindowKeepsTheItemAndQuitFinishesTheRecordingInProgress) {
  SpawnedProcess app({QUILLORY_BINARY}, env);
  auto item = registered();
  ASSERT_TRUE(item) << app.output();
  PanelView panel(*item);
  // The first window comes with exactly one editor server.
  ASSERT_TRUE(waitUntil([&] { return visibleWindowsNamed("Quillory") == 1 && servers().size() == 1; }, 90s))
      << app.output();

  // Closed: the server stops, the process and its item stay; "Open Quillory" brings both back.
  ASSERT_EQ(shell("wmctrl -c Quillory"), 0);
  // Closing the window ends the server, while the process itself stays alive with its item.
  ASSERT_TRUE(waitUntil([&] { return servers().empty(); }, 30s));
  EXPECT_TRUE(processAlive(app.pid()));
  EXPECT_EQ(visibleWindowsNamed("Quillory"), 0);
  ASSERT_TRUE(panel.click("Open Quillory"));
  EXPECT_TRUE(waitUntil([&] { return visibleWindowsNamed("Quillory") == 1 && servers().size() == 1; }, 90s));

  ASSERT_TRUE(panel.click("Start Recording"));
  ASSERT_TRUE(waitUntil([&] { return panel.property("IconName") == "quillory-stop-circle-fill"; }, 60s))
      << app.output();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(panel.click("Quit Quillory"));
  // Quitting has to finish the movie and its timeline before the process exits with 0.
  EXPECT_EQ(app.wait(90s), 0) << app.output();
  auto movies = finishedMovies(recordings);
  ASSERT_EQ(movies.size(), 1u) << "the movie was finished before the process ended";
  EXPECT_GT(durationSeconds(movies[0]), 1.0);
  EXPECT_TRUE(fs::exists(movies[0].parent_path() / "recording.sidecar.json"));
  EXPECT_TRUE(waitUntil([&] { return servers().empty(); }, 30s));
}

TEST_F(StatusItemTest, TerminatingTheProcessFinishesTheRecordingInProgressToo) {
  SpawnedProcess app({QUILLORY_BINARY, "--background"}, env);
  auto item = registered();
  ASSERT_TRUE(item) << app.output();
  PanelView panel(*item);
  ASSERT_TRUE(panel.click("Start Recording"));
  ASSERT_TRUE(waitUntil([&] { return panel.property("IconName") == "quillory-stop-circle-fill"; }, 60s))
      << app.output();
  std::this_thread::sleep_for(2s);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(90s), 0) << app.output();
  auto movies = finishedMovies(recordings);
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_GT(durationSeconds(movies[0]), 1.0);
}

TEST_F(StatusItemTest, AFailedRecordingIsReportedWithItsTextIntact) {
  // A recordings folder that cannot be made; its name has underscores, which a panel would
  // otherwise take for mnemonics.
  for (auto& variable : env)
    if (variable.starts_with("QUILLORY_RECORDINGS_DIR="))
      variable = "QUILLORY_RECORDINGS_DIR=/proc/no_such_place";
  SpawnedProcess app({QUILLORY_BINARY, "--background"}, env);
  auto item = registered();
  ASSERT_TRUE(item) << app.output();
  PanelView panel(*item);
  ASSERT_TRUE(panel.click("Start Recording"));
  std::vector<std::string> labels;
  // A failed start also grows the menu to 9 entries, this time with the failure text at index 2.
  ASSERT_TRUE(waitUntil([&] { return (labels = panel.labels()).size() == 9; }, 60s)) << app.output();
  EXPECT_EQ(labels[0], "Start Recording");
  // Escaped as the menu protocol says: a doubled underscore is one underscore.
  EXPECT_TRUE(labels[2].starts_with("Last recording failed: ")) << labels[2];
  EXPECT_NE(labels[2].find("/proc/no__such__place"), std::string::npos) << labels[2];
  // After the failure the icon is back to its idle state.
  EXPECT_EQ(panel.property("IconName"), "quillory-record-circle");
  ASSERT_TRUE(panel.click("Quit Quillory"));
  EXPECT_EQ(app.wait(60s), 0) << app.output();
}

TEST_F(StatusItemTest, InTheBackgroundOnlyTheItemShowsAndASecondBackgroundStartDoesNothing) {
  SpawnedProcess app({QUILLORY_BINARY, "--background"}, env);
  auto item = registered();
  ASSERT_TRUE(item) << app.output();
  SpawnedProcess again({QUILLORY_BINARY, "--background"}, env);
  // A second background start exits with 0 and registers no second item.
  EXPECT_EQ(again.wait(30s), 0) << again.output();
  EXPECT_EQ(visibleWindowsNamed("Quillory"), 0);
  EXPECT_TRUE(servers().empty());
  EXPECT_EQ(watcher.items().size(), 1u) << "one item, one process";

  SpawnedProcess open({QUILLORY_BINARY}, env);
  // A plain start while the first process runs also exits with 0, and a window with one server
  // then appears; quitting through the first item afterwards ends the first process.
  EXPECT_EQ(open.wait(30s), 0) << open.output();
  EXPECT_TRUE(waitUntil([&] { return visibleWindowsNamed("Quillory") == 1 && servers().size() == 1; }, 90s));
  PanelView panel(*item);
  ASSERT_TRUE(panel.click("Quit Quillory"));
  EXPECT_EQ(app.wait(60s), 0) << app.output();
}

// Without a watcher the item shows a GTK menu of its own (from an XEmbed tray icon): its
// shortcuts show there and choose their entry while it is open, and only then.
TEST(StatusItemFallback, ShortcutsOfTheItemsOwnMenuWorkWhileItIsOpen) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  quillory::lnx::AppIndicatorStatusItem item(std::nullopt);
  using Item = quillory::StatusItem::MenuItem;
  std::vector<std::size_t> pressed;
  // Start Recording is at index 0 with key 'r' and the flag true. Quit Quillory at index 2 has its
  // flag false, which the test below treats as disabled.
  item.setMenu({{Item::Kind::button, "Start Recording", 'r', true},
                {Item::Kind::divider, "", std::nullopt, false},
                {Item::Kind::button, "Quit Quillory", 'q', false}},
               [&](std::size_t index) { pressed.push_back(index); });
  GtkWidget* menu = nullptr;
  // The item's own menu is found as the child of a toplevel window; when several windows match,
  // the last one wins.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data)); child && GTK_IS_MENU(child)) menu = child;
  g_list_free(windows);
  ASSERT_TRUE(menu);
  // Turns the default main context without blocking until the time is up, so GTK handles the keys
  // xdotool sends.
  auto runFor = [](std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  };
  // Reads the accelerator that the entry's accel label displays, as a key and its modifiers.
  auto shown = [&](GtkWidget* entry) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(entry))), &key, &modifiers);
    return std::pair(key, modifiers);
  };
  GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
  // The character 'r' is shown as Control+R on the first entry.
  EXPECT_EQ(shown(GTK_WIDGET(entries->data)), std::pair(guint(GDK_KEY_r), GDK_CONTROL_MASK));
  g_list_free(entries);

  // With the menu closed, Control+R must not choose anything.
  ASSERT_EQ(shell("xdotool key ctrl+r"), 0);
  runFor(500ms);
  EXPECT_TRUE(pressed.empty()) << "no global shortcut";

  GdkRectangle at{200, 200, 1, 1};
  // Pops up at (200, 200) on the root window, then waits up to 100 × 50 ms, i.e. 5 seconds, for
  // the menu to be mapped.
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  for (int i = 0; i < 100 && !gtk_widget_get_mapped(menu); ++i) runFor(50ms);
  ASSERT_TRUE(gtk_widget_get_mapped(menu));
  runFor(300ms);
  ASSERT_EQ(shell("xdotool key ctrl+q"), 0);  // a disabled entry's
  runFor(500ms);
  // The shortcut of a disabled entry chooses nothing even while the menu is open.
  EXPECT_TRUE(pressed.empty());
  ASSERT_EQ(shell("xdotool key ctrl+r"), 0);
  for (int i = 0; i < 100 && pressed.empty(); ++i) runFor(50ms);
  // Index 0 is the Start Recording entry whose shortcut was pressed.
  EXPECT_EQ(pressed, std::vector<std::size_t>{0});
  runFor(300ms);
  EXPECT_FALSE(gtk_widget_get_mapped(menu)) << "choosing closes the menu";
}

}  // namespace
