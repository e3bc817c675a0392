#include "platform/linux/GioTrash.hpp"

#include <gio/gio.h>

namespace quillory::lnx {

Result<void> GioTrash::moveToTrash(const std::filesystem::path& item) {
  GFile* file = g_file_new_for_path(item.c_str());
  GError* error = nullptr;
  const bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  // GIO's message names the file and the reason ("Unable to find or create trash directory
  // for …"), which is what the user needs to act on.
  std::string message = error ? error->message : "The recording could not be moved to the trash.";
  if (error) g_error_free(error);
  return fail(std::move(message));
}

}  // namespace quillory::lnx
