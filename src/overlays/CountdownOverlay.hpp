#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "overlays/CountdownView.hpp"
#include "platform/MainQueue.hpp"
#include "platform/Overlays.hpp"
#include "platform/Screens.hpp"

namespace quillory {

// What the recorder controller needs of a countdown.
class CountdownPresenting {
 public:
  virtual ~CountdownPresenting() = default;
  // Main thread. Calls completion exactly once on the main thread: true when the count ran
  // out (start recording now), false when it was cancelled or another countdown is showing.
  virtual void begin(int seconds, std::function<void(bool)> completion) = 0;
};

// The full-screen countdown before a recording: dims every screen, counts down once a
// second on the main screen, and is cancelled by Esc or a click. Main thread only.
class CountdownOverlay final : public CountdownPresenting,
                               public std::enable_shared_from_this<CountdownOverlay> {
 public:
  static constexpr std::chrono::seconds tickInterval{1};

  CountdownOverlay(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Overlays> overlays,
                   std::shared_ptr<const Screens> screens);
  ~CountdownOverlay() override;

  // The process-wide instance; the application installs it at start-up (null before).
  static std::shared_ptr<CountdownOverlay> shared();
  static void setShared(std::shared_ptr<CountdownOverlay> overlay);

  void begin(int seconds, std::function<void(bool)> completion) override;

  // For tests and the renderer: the view of the countdown on screen, if any.
  std::shared_ptr<const CountdownView> view() const { return view_; }
  bool isShowing() const { return panel_ != nullptr; }

 private:
  void tick();
  void finish(bool started);

  std::shared_ptr<MainQueue> mainQueue_;
  std::shared_ptr<Overlays> overlays_;
  std::shared_ptr<const Screens> screens_;

  std::shared_ptr<OverlayPanel> panel_;                // present exactly while a countdown is on screen
  std::unique_ptr<RepeatingTimer> timer_;              // the one-second ticker
  std::vector<std::unique_ptr<KeyMonitor>> monitors_;  // Esc watchers of the running countdown
  std::function<void(bool)> completion_;               // the pending answer
  std::shared_ptr<CountdownView> view_;                // the panel's content
};

}  // namespace quillory
