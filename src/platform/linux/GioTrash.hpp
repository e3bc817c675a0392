#pragma once
#include "platform/Trash.hpp"

namespace quillory::lnx {

// The freedesktop trash through GIO (g_file_trash): $XDG_DATA_HOME/Trash for the home's
// file system, the volume's own trash folder elsewhere.
class GioTrash final : public Trash {
 public:
  Result<void> moveToTrash(const std::filesystem::path& item) override;
};

}  // namespace quillory::lnx
