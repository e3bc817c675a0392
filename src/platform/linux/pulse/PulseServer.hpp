#pragma once
// Short, blocking questions to the PulseAudio server (also PipeWire's pulse server): its
// defaults and its sources. Any thread; each call opens and closes a connection of its
// own and gives up after about 2 seconds.
#include <string>
#include <vector>

#include "platform/Error.hpp"

namespace quillory::lnx {

struct PulseSource {
  std::string name;
  std::string description;
  bool isMonitor = false;  // the monitor of a sink: what it plays, not a microphone
};

struct PulseSnapshot {
  std::string defaultSource;
  std::string defaultSink;
  std::string defaultSinkMonitor;    // empty when there is no default sink
  std::vector<PulseSource> sources;  // in the server's order
};

Result<PulseSnapshot> queryPulseServer();

}  // namespace quillory::lnx
