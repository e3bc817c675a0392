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

}  // namespace

MonoTime SampleClock::place(std::int64_t frames, MonoTime capturedEnd, bool restart) {
  const MonoTime expectedEnd = anchor_ + duration(delivered_ + frames);
  const auto drift = capturedEnd - expectedEnd;
  if (!anchored_ || restart || drift > kMaxDrift || drift < -kMaxDrift) {
    anchor_ = capturedEnd - duration(delivered_ + frames);
    anchored_ = true;
  } else {
    anchor_ += drift / kFollow;
  }
  const MonoTime time = anchor_ + duration(delivered_);
  delivered_ += frames;
  return time;
}

}  // namespace quillory::lnx
