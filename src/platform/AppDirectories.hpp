#pragma once
#include <filesystem>
#include <optional>

namespace quillory {

// Where Quillory's files live. Real: the installed layout and the XDG directories.
class AppDirectories {
 public:
  virtual ~AppDirectories() = default;
  // Thread-safe. The resource directory of an installed Quillory (<prefix>/share/quillory,
  // found from the executable's own path, or QUILLORY_RESOURCES); none in a build tree,
  // which is a development build.
  virtual std::optional<std::filesystem::path> resourceDirectory() const = 0;
  // Thread-safe. The user's home directory.
  virtual std::filesystem::path homeDirectory() const = 0;
  // Thread-safe. Quillory's log directory ($XDG_STATE_HOME/Quillory); may not exist yet.
  virtual std::filesystem::path logDirectory() const = 0;
  // Thread-safe. The root of the recording folders (the XDG videos directory + "Quillory",
  // or QUILLORY_RECORDINGS_DIR); may not exist yet.
  virtual std::filesystem::path recordingsRoot() const = 0;
};

}  // namespace quillory
