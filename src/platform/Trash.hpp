#pragma once
#include <filesystem>

#include "platform/Error.hpp"

namespace quillory {

// The user's trash: what is moved there can be restored from the desktop. Main thread.
class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file or folder (with everything in it) to the trash. Blocking, but only for a
  // rename inside one file system or a copy to the home's trash. On failure nothing moved,
  // and the error says why in words a user can act on.
  virtual Result<void> moveToTrash(const std::filesystem::path& item) = 0;
};

}  // namespace quillory
