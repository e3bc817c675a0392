#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "capture/CaptureError.hpp"
#include "capture/CaptureSource.hpp"
#include "platform/Error.hpp"

namespace quillory {

// The part of a capture engine that the recorder controller drives: one engine per
// recording. CaptureEngine is the real one; tests script a fake.
class RecordingEngine {
 public:
  using StartCompletion = std::function<void(CaptureResult<void>)>;
  using StopCompletion = std::function<void(CaptureResult<CaptureOutput>)>;
  virtual ~RecordingEngine() = default;

  // Owner's thread, before start().
  virtual void setMicrophoneID(std::optional<std::string> id) = 0;
  virtual void setIncludeSystemAudio(bool include) = 0;
  // Called on the engine's writer queue when the screen stream stops by itself.
  virtual void setOnStreamStopped(std::function<void(const Error&)> callback) = 0;

  // Any thread; the completion runs once, on any thread (often not the main one).
  virtual void start(const CaptureSource& source, StartCompletion completion) = 0;
  virtual void stop(StopCompletion completion) = 0;

  // Thread-safe. The number of events collected so far (under the collector's lock).
  virtual std::int64_t eventCount() const = 0;
  // Thread-safe. The recording folder while a recording is set up or running.
  virtual std::optional<std::filesystem::path> folderURL() const = 0;

  // Owner's thread, once, after the last completion the owner waits for and before it
  // drops the engine. Stops and joins the engine's threads, so that the owner's drop frees
  // the engine on the owner's thread and nothing the engine handed out reaches it later;
  // an answer still owed is never given. An engine with no threads of its own has nothing
  // to stop.
  virtual void shutdown() {}
};

}  // namespace quillory
