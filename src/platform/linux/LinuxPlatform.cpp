#include "platform/linux/LinuxPlatform.hpp"

#include "platform/linux/GLibMainQueue.hpp"

namespace quillory::lnx {

Platform makeLinuxPlatform() {
  Platform p;
  p.mainQueue = std::make_shared<GLibMainQueue>();
  p.clock = std::make_shared<SystemClock>();
  p.makeSerialQueue = ThreadSerialQueue::factory();
  // Each backend piece fills in its members here.
  return p;
}

}  // namespace quillory::lnx
