#pragma once
#include <cstdint>
#include <optional>

namespace quillory {

// Finds a TCP port on the loopback interface that is free right now (bound to port 0,
// read back, released): only very likely free by the time someone else binds it.
class PortProbe {
 public:
  virtual ~PortProbe() = default;
  // Thread-safe. Nothing when no socket could be bound.
  virtual std::optional<std::uint16_t> freeLoopbackPort() = 0;
};

}  // namespace quillory
