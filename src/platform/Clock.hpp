#pragma once
#include <chrono>

namespace quillory {

// Monotonic instants are durations since an arbitrary, fixed origin, so a virtual clock
// can start at zero and tests read times as plain numbers.
using MonoTime = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

// Wall-clock and monotonic time. Real: the system clocks. Tests: a virtual clock that only
// moves when the test advances it. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime monotonicNow() const = 0;
  virtual WallTime wallNow() const = 0;
};

// The system clocks.
class SystemClock final : public Clock {
 public:
  MonoTime monotonicNow() const override;
  WallTime wallNow() const override;
};

}  // namespace quillory
