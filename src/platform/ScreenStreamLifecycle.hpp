#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Guarded.hpp"
#include "platform/ScreenCapture.hpp"

namespace quillory {

// What every screen stream that captures on a thread of its own keeps the same way: the
// frame receiver, the one start, the stop asked for with its completion, and the end told
// once (ScreenStream's and StreamStoppedHandler's rules). Thread-safe.
class ScreenStreamLifecycle {
 public:
  explicit ScreenStreamLifecycle(StreamStoppedHandler stopped);

  // ScreenStream::addScreenOutput.
  Result<void> addScreenOutput(std::shared_ptr<SerialQueue> queue, VideoFrameHandler handler);
  // Marks the stream started; false when it was already, or when `can` is false. The
  // caller starts its thread only on true, and answers the completion otherwise.
  bool beginStart(bool can = true);
  // Notes the stop. True while the capture thread runs: the caller wakes it and the
  // completion runs when it has finished. False when nothing runs: the completion has been
  // answered (on a thread of its own) and the receiver released.
  bool requestStop(std::function<void(Result<void>)> completion);
  bool stopRequested() const;
  // The receiver registered before the start, for the capture thread.
  std::pair<std::shared_ptr<SerialQueue>, VideoFrameHandler> output() const;
  // The capture thread's last step: releases the receiver, tells the stopped handler of a
  // `failure` unless a stop was asked for, then answers the stop's completion.
  void finish(const std::optional<Error>& failure);

  // The capture thread's end, for the stream's destructor: joined, or left to finish on
  // its own when the stream is dropped from one of its own callbacks.
  static void release(std::thread& captureThread);

  // A completion answered on a thread of its own, never the caller's (possibly main) one.
  static void answerLater(std::function<void(Result<void>)> completion, Result<void> result);

 private:
  struct State {
    std::shared_ptr<SerialQueue> queue;
    VideoFrameHandler handler;
    StreamStoppedHandler stopped;
    std::function<void(Result<void>)> stopCompletion;
    bool started = false, stopRequested = false, finished = false;
  };
  Guarded<State> state_;
};

}  // namespace quillory
