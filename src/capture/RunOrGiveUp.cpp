#include "capture/RunOrGiveUp.hpp"

#include <memory>
#include <mutex>

namespace quillory::capture {

void runOrGiveUp(std::function<void(std::function<void()> done)> operation, Seconds limit, MainQueue& timers,
                 std::function<void()> resume) {
  // Resumes the caller once, whichever side comes first; the loser finds `resumed` set.
  struct Flag {
    std::mutex lock;
    bool resumed = false;
  };
  auto flag = std::make_shared<Flag>();
  auto shared = std::make_shared<std::function<void()>>(std::move(resume));
  // Whether this call was the one that resumed the caller.
  auto resumeOnce = [flag, shared] {
    {
      std::lock_guard guard(flag->lock);
      if (flag->resumed) return false;
      flag->resumed = true;
    }
    auto r = std::move(*shared);
    *shared = nullptr;
    r();
    return true;
  };
  const auto timer = timers.asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(limit),
                                       [resumeOnce] { resumeOnce(); });
  // When the operation wins, its timer is withdrawn rather than left to find the flag set:
  // a pending timer would outlive a main queue that is torn down soon after (tests, tools).
  operation([resumeOnce, timer, &timers] {
    if (resumeOnce()) timers.cancel(timer);
  });
}

}  // namespace quillory::capture
