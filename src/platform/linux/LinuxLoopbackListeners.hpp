#pragma once
#include "platform/LoopbackListener.hpp"

namespace quillory::lnx {

// An IPv4 stream socket bound to 127.0.0.1 and listening, close-on-exec: only a child that
// is handed it explicitly inherits it.
class LinuxLoopbackListeners final : public LoopbackListeners {
 public:
  Result<std::shared_ptr<LoopbackListener>> listen(std::uint16_t port) override;
};

}  // namespace quillory::lnx
