/*
 * Wraps CaptureEngine creation in a factory that keeps the dependencies in its closure and builds
 * a new engine on each call.
 */
#include "recorder/RecordingEngine.hpp"

namespace quillory {

RecordingEngineFactory captureEngineFactory(CaptureEngine::Dependencies deps) {
  return
      [deps = std::move(deps)]() -> std::shared_ptr<RecordingEngine> { return CaptureEngine::create(deps); };
}

}  // namespace quillory
