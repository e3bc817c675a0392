#include "app/RecordingEngine.hpp"

#include "capture/CaptureEngine.hpp"

namespace quillory {

namespace {

constexpr Seconds engineReleaseBound{2.0};

class CaptureEngineAdapter final : public RecordingEngine {
 public:
  explicit CaptureEngineAdapter(std::shared_ptr<CaptureEngine> engine) : engine_(std::move(engine)) {}
  // The controller drops its engine on the main thread once the stop has answered; the
  // engine goes with it there, not later on one of its own threads.
  ~CaptureEngineAdapter() override { CaptureEngine::release(std::move(engine_), engineReleaseBound); }
  void setMicrophoneID(std::optional<std::string> id) override { engine_->microphoneID = std::move(id); }
  void setIncludeSystemAudio(bool include) override { engine_->includeSystemAudio = include; }
  void setOnStreamStopped(std::function<void(const Error&)> callback) override {
    engine_->onStreamStopped = std::move(callback);
  }
  void start(const CaptureSource& source, StartCompletion completion) override {
    engine_->start(source, std::move(completion));
  }
  void stop(StopCompletion completion) override { engine_->stop(std::move(completion)); }
  std::int64_t eventCount() const override {
    return engine_->collector() ? static_cast<std::int64_t>(engine_->collector()->entryCount()) : 0;
  }
  std::optional<std::filesystem::path> folderURL() const override { return engine_->folderURL(); }

 private:
  std::shared_ptr<CaptureEngine> engine_;
};

}  // namespace

RecordingEngineFactory captureEngineFactory(CaptureEngine::Dependencies deps) {
  return [deps = std::move(deps)]() -> std::shared_ptr<RecordingEngine> {
    return std::make_shared<CaptureEngineAdapter>(CaptureEngine::create(deps));
  };
}

}  // namespace quillory
