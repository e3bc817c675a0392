#pragma once
#include <cstdint>
#include <memory>

#include "platform/Error.hpp"

namespace quillory {

// A TCP socket listening on 127.0.0.1, made by Quillory and handed to the child that serves
// on it. The port is ours from the moment it is chosen: no other process, of this user or
// another, can bind it while the socket is open, so whatever answers there is the child we
// started. Closed when the last holder lets go.
class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  virtual std::uint16_t port() const = 0;
  // The open descriptor a child inherits (ChildProcessSpec::listeningSocket); valid while
  // this object lives.
  virtual int descriptor() const = 0;
};

class LoopbackListeners {
 public:
  virtual ~LoopbackListeners() = default;
  // Thread-safe. Listens on 127.0.0.1:`port` (0: a port the system picks), or says why it
  // cannot (a user-facing description).
  virtual Result<std::shared_ptr<LoopbackListener>> listen(std::uint16_t port) = 0;
};

}  // namespace quillory
