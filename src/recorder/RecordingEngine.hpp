#pragma once
#include <functional>
#include <memory>

#include "capture/CaptureEngine.hpp"
#include "capture/RecordingEngine.hpp"

namespace quillory {

using RecordingEngineFactory = std::function<std::shared_ptr<RecordingEngine>()>;

// Makes a new CaptureEngine on these dependencies for each recording.
RecordingEngineFactory captureEngineFactory(CaptureEngine::Dependencies deps);

}  // namespace quillory
