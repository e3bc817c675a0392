#pragma once
#include <cstdint>
#include <optional>

namespace quillory {

// The window server's view of every application's windows. Thread-safe.
class WindowList {
 public:
  virtual ~WindowList() = default;
  // The process that owns the window with this number; nothing when the window is unknown
  // or its owner cannot be told.
  virtual std::optional<std::int32_t> ownerProcessID(std::uint32_t windowNumber) const = 0;
  // This process's identifier.
  virtual std::int32_t currentProcessID() const = 0;
};

}  // namespace quillory
