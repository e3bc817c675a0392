#pragma once
#include "platform/PortProbe.hpp"

namespace quillory::lnx {

// Binds an IPv4 stream socket to 127.0.0.1:0, reads the port back and closes it.
class LinuxPortProbe final : public PortProbe {
 public:
  std::optional<std::uint16_t> freeLoopbackPort() override;
};

}  // namespace quillory::lnx
