/*
 * Tracks one screen stream's life through the state in state_, which is read and changed only
 * inside state_.with. addScreenOutput registers the queue and handler before beginStart marks the
 * stream started. requestStop records the stop, and finish, called when capture ends, clears the
 * output and runs the stop completion or the stopped handler. Callbacks are moved out of the state
 * and run only after state_.with returns.
 */
#include "platform/ScreenStreamLifecycle.hpp"

#include <thread>

namespace quillory {

ScreenStreamLifecycle::ScreenStreamLifecycle(StreamStoppedHandler stopped) {
  state_.with([&](State& s) { s.stopped = std::move(stopped); });
}

Result<void> ScreenStreamLifecycle::addScreenOutput(std::shared_ptr<SerialQueue> queue,
                                                    VideoFrameHandler handler) {
  return state_.with([&](State& s) -> Result<void> {
    if (s.handler) return fail("The screen stream already has a frame receiver.");
    if (s.started) return fail("The screen stream is already capturing.");
    if (!queue || !handler) return fail("The screen stream needs a queue and a frame receiver.");
    s.queue = std::move(queue);
    s.handler = std::move(handler);
    return {};
  });
}

bool ScreenStreamLifecycle::beginStart(bool can) {
  return state_.with([&](State& s) {
    // Only the first start made while can is true succeeds; any later start returns false.
    if (s.started || !can) return false;
    s.started = true;
    return true;
  });
}

bool ScreenStreamLifecycle::requestStop(std::function<void(Result<void>)> completion) {
  bool running = state_.with([&](State& s) {
    s.stopRequested = true;
    // A stream that was never started or has already finished has nothing to stop, so the handler
    // is dropped and the completion is answered with success.
    if (!s.started || s.finished) {
      s.handler = nullptr;
      return false;
    }
    if (completion) s.stopCompletion = std::move(completion);  // a stop without one keeps the earlier's
    return true;
  });
  // answerLater runs the completion on a fresh thread rather than the caller's, in keeping with
  // completions arriving on a backend thread.
  if (!running) answerLater(std::move(completion), {});
  return running;
}

bool ScreenStreamLifecycle::stopRequested() const {
  return state_.with([](const State& s) { return s.stopRequested; });
}

std::pair<std::shared_ptr<SerialQueue>, VideoFrameHandler> ScreenStreamLifecycle::output() const {
  return state_.with([](const State& s) { return std::pair(s.queue, s.handler); });
}

void ScreenStreamLifecycle::finish(const std::optional<Error>& failure) {
  std::function<void(Result<void>)> completion;
  StreamStoppedHandler stopped;
  state_.with([&](State& s) {
    s.finished = true;
    s.handler = nullptr;
    s.queue = nullptr;
    completion = std::move(s.stopCompletion);
    // A stop the caller asked for is never reported as the stream stopping by itself.
    if (failure && !s.stopRequested) stopped = std::move(s.stopped);
    s.stopped = nullptr;
  });
  // Both run after the state is cleared, so a handler that calls output() finds no queue or
  // handler.
  if (stopped) stopped(*failure);
  if (completion) completion(Result<void>{});
}

void ScreenStreamLifecycle::release(std::thread& captureThread) {
  if (!captureThread.joinable()) return;
  // Joining a thread from itself throws std::system_error, so a release made from inside the
  // capture thread detaches it instead.
  if (captureThread.get_id() == std::this_thread::get_id())
    captureThread.detach();
  else
    captureThread.join();
}

void ScreenStreamLifecycle::answerLater(std::function<void(Result<void>)> completion, Result<void> result) {
  if (!completion) return;
  std::thread([c = std::move(completion), r = std::move(result)] { c(r); }).detach();
}

}  // namespace quillory
