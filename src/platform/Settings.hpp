#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.hpp"

namespace quillory {

// The user's small persistent settings, text values under keys. Main thread only.
class Settings {
 public:
  virtual ~Settings() = default;
  // The stored text, or nothing when the key is absent (or the store is unreadable).
  virtual std::optional<std::string> string(std::string_view key) const = 0;
  // Stores the value; nothing removes the key.
  virtual Result<void> setString(std::string_view key, std::optional<std::string> value) = 0;
};

}  // namespace quillory
