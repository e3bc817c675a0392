#include "platform/linux/LinuxPlatform.hpp"

#include "platform/linux/GLibMainQueue.hpp"
#include "platform/linux/LinuxChildProcesses.hpp"
#include "platform/linux/LinuxPortProbe.hpp"
#include "platform/linux/LinuxProcessInfo.hpp"
#include "platform/linux/http/SoupHttpClient.hpp"

namespace quillory::lnx {

Platform makeLinuxPlatform() {
  Platform p;
  p.mainQueue = std::make_shared<GLibMainQueue>();
  p.clock = std::make_shared<SystemClock>();
  p.makeSerialQueue = ThreadSerialQueue::factory();
  // Each backend piece fills in its members here.
  p.childProcesses = std::make_shared<LinuxChildProcessLauncher>();
  p.http = std::make_shared<SoupHttpClient>(p.mainQueue);
  p.portProbe = std::make_shared<LinuxPortProbe>();
  p.processInfo = std::make_shared<LinuxProcessInfo>();
  p.directories = std::make_shared<LinuxAppDirectories>();
  return p;
}

}  // namespace quillory::lnx
