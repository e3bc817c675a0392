#pragma once
// A scripted recording engine: the test decides when and how start() and stop() answer,
// and when the stream stops by itself.
#include <memory>
#include <vector>

#include "recorder/RecordingEngine.hpp"

namespace quillory::fakes {

class FakeRecordingEngine final : public RecordingEngine {
 public:
  void setMicrophoneID(std::optional<std::string> id) override { microphoneID = std::move(id); }
  void setIncludeSystemAudio(bool include) override { includeSystemAudio = include; }
  void setOnStreamStopped(std::function<void(const Error&)> callback) override {
    onStreamStopped = std::move(callback);
  }
  void start(const CaptureSource& source, StartCompletion completion) override;
  void stop(StopCompletion completion) override;
  std::int64_t eventCount() const override { return events; }
  std::optional<std::filesystem::path> folderURL() const override { return folder; }

  // Answers the pending start / stop (as the engine's task queue would).
  void finishStart(CaptureResult<void> result = {});
  void finishStop(CaptureResult<CaptureOutput> result);
  // The stream ends by itself (the callback runs as on the writer queue).
  void streamStops() {
    if (onStreamStopped) onStreamStopped(Error("The recorded window was closed."));
  }

  std::optional<std::string> microphoneID;
  bool includeSystemAudio = true;
  std::function<void(const Error&)> onStreamStopped;
  std::vector<CaptureSource> starts;
  int stops = 0;
  std::int64_t events = 0;
  std::optional<std::filesystem::path> folder;
  StartCompletion pendingStart;
  StopCompletion pendingStop;
  // Knobs: answer at once, inside the call.
  std::optional<CaptureResult<void>> answerStartWith;
  std::optional<CaptureResult<CaptureOutput>> answerStopWith;
};

// Makes fake engines and keeps every one it made, newest last.
struct FakeEngineFactory {
  std::vector<std::shared_ptr<FakeRecordingEngine>> made;
  std::function<void(FakeRecordingEngine&)> configure;  // applied to each new engine
  RecordingEngineFactory factory() {
    return [this]() -> std::shared_ptr<RecordingEngine> {
      auto e = std::make_shared<FakeRecordingEngine>();
      if (configure) configure(*e);
      made.push_back(e);
      return e;
    };
  }
  FakeRecordingEngine& last() { return *made.back(); }
};

}  // namespace quillory::fakes
