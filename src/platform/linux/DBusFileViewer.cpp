#include "platform/linux/DBusFileViewer.hpp"

#include <gio/gio.h>

#include <string>

namespace quillory::lnx {

namespace {

std::string uriOf(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

void openFolder(const std::string& folderURI) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(folderURI.c_str(), nullptr, &error)) g_clear_error(&error);
}

}  // namespace

void DBusFileViewer::revealItems(const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return;
  const std::string folder = uriOf(files.front().parent_path());
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    openFolder(folder);
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (auto& f : files) g_variant_builder_add(&uris, "s", uriOf(f).c_str());
  // The folder to fall back on travels with the call; the reply comes on the main loop.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* folderURI = static_cast<std::string*>(data);
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
        if (reply) {
          g_variant_unref(reply);
        } else {
          g_clear_error(&err);
          openFolder(*folderURI);
        }
        delete folderURI;
      },
      new std::string(folder));
  g_object_unref(bus);
}

}  // namespace quillory::lnx
