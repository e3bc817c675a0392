// Revealing a recording asks the desktop's file manager over the session bus to show the
// movie selected. A stand-in file manager on the virtual session's bus records the request.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/DBusFileViewer.hpp"
#include "platform/linux/GLibMainQueue.hpp"
#include "support/ProcessTree.hpp"

namespace quillory::lnx {
namespace {

using namespace std::chrono_literals;

// Declares ShowItems with an array of URIs and a startup id, the signature the handler unpacks as
// (as&s).
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>)";

// Owns the file manager's well-known name on the session bus and records, in shown, every URI it
// is asked to show. owned turns true in the name-acquired callback, which runs from the main loop.
struct StandInFileManager {
  std::vector<std::string> shown;
  bool owned = false;
  guint ownerId = 0, objectId = 0;
  GDBusConnection* bus = nullptr;

  StandInFileManager() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer self) {
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // &s borrows the strings from the message; each is copied into shown before the iterator
          // is freed and an empty reply is sent.
          g_variant_get(params, "(as&s)", &uris, &startup);
          const gchar* uri = nullptr;
          while (g_variant_iter_next(uris, "&s", &uri))
            static_cast<StandInFileManager*>(self)->shown.push_back(uri);
          g_variant_iter_free(uris);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // this is the user data, so the handler and the name callback reach the same object.
    objectId = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    ownerId = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<StandInFileManager*>(self)->owned = true;
        },
        nullptr, this, nullptr);
  }
  // Releases the name and the object before dropping the connection reference.
  ~StandInFileManager() {
    g_bus_unown_name(ownerId);
    g_dbus_connection_unregister_object(bus, objectId);
    g_object_unref(bus);
  }
};

TEST(FileViewerTest, RevealAsksTheFileManagerToShowTheMovieSelected) {
  GLibMainQueue queue;
  StandInFileManager manager;
  ASSERT_TRUE(testing::runMainLoopUntil(
      queue, [&] { return manager.owned; }, 10s));
  DBusFileViewer viewer;
  viewer.revealItems({"/tmp/Quillory/Recording 2026-01-02 at 03.04.05/recording.mov"});
  ASSERT_TRUE(testing::runMainLoopUntil(
      queue, [&] { return !manager.shown.empty(); }, 10s));
  // The path becomes a file URI with each space percent-encoded as %20.
  EXPECT_EQ(manager.shown, std::vector<std::string>{
                               "file:///tmp/Quillory/Recording%202026-01-02%20at%2003.04.05/recording.mov"});
}

}  // namespace
}  // namespace quillory::lnx
