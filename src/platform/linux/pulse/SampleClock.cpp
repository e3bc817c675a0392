#include "platform/linux/pulse/SampleClock.hpp"

namespace quillory::lnx {
namespace {

using namespace std::chrono_literals;

// Beyond this the count is not off by a clock's rate but by lost samples: start again.
constexpr auto kMaxDrift = 200ms;
// The share of a reading's difference from the count that moves the origin. Deliveries
// come 25 times a second: a steady difference is followed within about two seconds, while
// the jitter of one reading (when the thread ran, how fresh the server's latency was)
// moves the time stamps by a fiftieth of itself.
constexpr std::int64_t kFollow = 50;
// A reading this far off the count, the same way several deliveries in a row, is neither a
// clock's rate nor one late reading but a step in the server's accounting: a stream's first
// latency readings were seen a tenth to a fifth of a second off for about a second, until
// the server settled. Followed by a fiftieth, such a step would leave the sound that far off
// the picture for seconds; the count moves to it instead. Jitter stays within a few ms.
constexpr auto kStep = 15ms;
constexpr int kStepReadings = 5;  // a fifth of a second of deliveries

}  // namespace

MonoTime SampleClock::place(std::int64_t frames, MonoTime capturedEnd, bool restart) {
  const MonoTime expectedEnd = anchor_ + duration(delivered_ + frames);
  const auto drift = capturedEnd - expectedEnd;
  const int side = drift > kStep ? 1 : drift < -kStep ? -1 : 0;
  stepReadings_ = side != 0 && side == stepSide_ ? stepReadings_ + 1 : 1;
  stepSide_ = side;
  const bool stepLasts = side != 0 && stepReadings_ >= kStepReadings;
  if (!anchored_ || restart || stepLasts || drift > kMaxDrift || drift < -kMaxDrift) {
    anchor_ = capturedEnd - duration(delivered_ + frames);
    anchored_ = true;
    stepSide_ = 0;
  } else {
    anchor_ += drift / kFollow;
  }
  const MonoTime time = anchor_ + duration(delivered_);
  delivered_ += frames;
  return time;
}

}  // namespace quillory::lnx
