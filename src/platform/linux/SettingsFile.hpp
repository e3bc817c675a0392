#pragma once
#include <filesystem>
#include <memory>

#include "platform/Settings.hpp"

namespace quillory::lnx {

// Settings in a small JSON object file, $XDG_CONFIG_HOME/Quillory/settings.json
// (~/.config when the variable is unset). Each read re-reads the file; each write replaces
// it atomically. A file that does not parse is kept beside the new one as
// "settings.json.unreadable" rather than silently overwritten. Main thread.
class SettingsFile final : public Settings {
 public:
  explicit SettingsFile(std::filesystem::path file);
  static std::filesystem::path defaultLocation();

  std::optional<std::string> string(std::string_view key) const override;
  Result<void> setString(std::string_view key, std::optional<std::string> value) override;

 private:
  std::filesystem::path file_;
};

}  // namespace quillory::lnx
