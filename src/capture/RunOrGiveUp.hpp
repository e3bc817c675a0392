#pragma once
#include <functional>

#include "platform/Clock.hpp"
#include "platform/MainQueue.hpp"

namespace quillory::capture {

// Runs `operation` and calls `resume` exactly once: when the operation calls its done
// callback, or when `limit` has passed on `timers`, whichever comes first. The operation
// is never cancelled: when time wins, it runs on and finds the flag set when it ends.
// When the operation wins, the timer is withdrawn. `resume` runs on the thread of the
// winner. Thread-safe; `timers` must outlive an operation that wins.
void runOrGiveUp(std::function<void(std::function<void()> done)> operation, Seconds limit, MainQueue& timers,
                 std::function<void()> resume);

}  // namespace quillory::capture
