#pragma once
// The fake platform: deterministic queues and clock, plus one fake per interface of
// src/platform/, each with knobs that simulate broken backends.
#include "fakes/ManualQueues.hpp"
#include "platform/Platform.hpp"

namespace quillory::fakes {

// A platform whose main queue and clock are manual; other members are null until a test
// (or a helper below) fills them in.
struct FakePlatformCore {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<ManualMainQueue> mainQueue = std::make_shared<ManualMainQueue>(clock);
  // Serial queues made through the platform, by label, so a test can run them by hand.
  std::map<std::string, std::shared_ptr<ManualSerialQueue>> serialQueues;

  // Makes manual serial queues, kept in serialQueues by label.
  SerialQueueFactory queues(bool immediateSerialQueues = false) {
    return [this, immediateSerialQueues](const std::string& label) {
      auto q = std::make_shared<ManualSerialQueue>(label, immediateSerialQueues);
      serialQueues[label] = q;
      return std::static_pointer_cast<SerialQueue>(q);
    };
  }

  Platform platform(bool immediateSerialQueues = false) {
    Platform p;
    p.mainQueue = mainQueue;
    p.clock = clock;
    p.makeSerialQueue = queues(immediateSerialQueues);
    return p;
  }
};

}  // namespace quillory::fakes
