/*
 * Records every start and stop, then answers at once from a set answer or holds the completion
 * until the test calls finishStart or finishStop.
 */
#include "fakes/FakeRecordingEngine.hpp"

namespace quillory::fakes {

void FakeRecordingEngine::start(const CaptureSource& source, StartCompletion completion) {
  starts.push_back(source);
  if (answerStartWith)
    completion(*answerStartWith);
  else
    pendingStart = std::move(completion);
}

void FakeRecordingEngine::stop(StopCompletion completion) {
  ++stops;
  if (answerStopWith)
    completion(*answerStopWith);
  else
    pendingStop = std::move(completion);
}

void FakeRecordingEngine::finishStart(CaptureResult<void> result) {
  // Take the completion and clear its slot before calling it, so the completion can issue another
  // call without its new pending completion being wiped.
  auto c = std::move(pendingStart);
  pendingStart = nullptr;
  if (c) c(std::move(result));
}

void FakeRecordingEngine::finishStop(CaptureResult<CaptureOutput> result) {
  auto c = std::move(pendingStop);
  pendingStop = nullptr;
  if (c) c(std::move(result));
}

}  // namespace quillory::fakes
