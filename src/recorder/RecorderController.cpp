/*
 * Drives a recording from idle through preparing, recording and stopping, back to idle. It
 * publishes each state and result through objectWillChange. startRecording optionally counts down,
 * then calls beginCapture. beginCapture builds an engine and starts it. Engine completions arrive
 * on other threads and are re-posted to the main queue, guarded by a weak pointer. Follow-up work
 * such as hiding windows and showing the HUD (afterStart) or restoring windows (restoreWindows)
 * runs on a later turn of the queue. engine_ is the shared state that stop, dropEngine and
 * liveEventCount all depend on.
 */
#include "recorder/RecorderController.hpp"

#include "platform/Log.hpp"

namespace quillory {

std::shared_ptr<RecorderController> RecorderController::create(Dependencies deps) {
  return std::shared_ptr<RecorderController>(new RecorderController(std::move(deps)));
}

RecorderController::RecorderController(Dependencies deps) : deps_(std::move(deps)) {}

RecorderController::~RecorderController() { dropEngine(); }

// The engine is shut down before the pointer is released. A second call finds no engine and does
// nothing, so the destructor and the stop path can both call it.
void RecorderController::dropEngine() {
  if (!engine_) return;
  engine_->shutdown();
  engine_.reset();
}

void RecorderController::setState(RecorderState state) { publish(state_, state); }
void RecorderController::setLastError(std::optional<std::string> error) {
  publish(lastError_, std::move(error));
}

std::optional<std::string> RecorderController::selectedMicrophoneID() const {
  return deps_.settings ? deps_.settings->string(selectedMicrophoneKey) : std::nullopt;
}

// objectWillChange is sent even when there is no store or the write failed, so views re-read the
// stored value either way.
void RecorderController::setSelectedMicrophoneID(std::optional<std::string> id) {
  // A store that cannot be written keeps its old value; views re-read what is stored.
  if (deps_.settings)
    if (auto stored = deps_.settings->setString(selectedMicrophoneKey, std::move(id)); !stored)
      log::warning(log::domain::app, "The microphone choice was not saved: %s",
                   stored.error().localizedDescription().c_str());
  objectWillChange.send();
}

// Only window sources can be our own. A window whose owner pid equals getpid() gives true. An
// unknown owner or a missing window list gives false.
bool RecorderController::isOwnWindow(const CaptureSource& source, const WindowList* windows) {
  if (source.kind != CaptureSource::Kind::window || !windows) return false;
  auto owner = windows->ownerProcessID(source.windowID);
  return owner && *owner == windows->currentProcessID();
}

void RecorderController::startRecording(const CaptureSource& source, bool systemAudio, int countdownSeconds) {
  if (state_ != RecorderState::idle) return;
  publish(state_, RecorderState::preparing);
  publish(lastError_, std::optional<std::string>());
  publish(capturingSelf_, isOwnWindow(source, deps_.windowList.get()));
  // Any value below 1, such as 0 or -3, skips the countdown entirely.
  if (countdownSeconds < 1) {
    beginCapture(source, systemAudio);
    return;
  }
  // The shared overlay is looked up at countdown time, not at construction. A declined countdown
  // (started false) goes back to idle with no error.
  auto countdown = deps_.countdown ? deps_.countdown : CountdownOverlay::shared();
  std::weak_ptr<RecorderController> weak = weak_from_this();
  auto completion = [weak, source, systemAudio](bool started) {
    auto self = weak.lock();
    if (!self) return;
    if (started) {
      self->beginCapture(source, systemAudio);
    } else {
      self->publish(self->state_, RecorderState::idle);
      self->publish(self->capturingSelf_, false);
    }
  };
  if (!countdown) {
    completion(true);  // no overlay in this process: nothing to count down on
    return;
  }
  countdown->begin(countdownSeconds, completion);
}

void RecorderController::beginCapture(const CaptureSource& source, bool systemAudio) {
  auto engine = deps_.makeEngine();
  engine->setMicrophoneID(selectedMicrophoneID());
  engine->setIncludeSystemAudio(systemAudio);
  engine_ = engine;

  std::weak_ptr<RecorderController> weak = weak_from_this();
  auto queue = deps_.mainQueue;
  // The handler is told on the engine's thread. Stopping only while recording keeps a stop already
  // under way, or a failed start, from being stopped a second time.
  engine->setOnStreamStopped([weak, queue, told = deps_.streamStoppedByItself](const Error& error) {
    if (told) told(error);
    queue->async([weak] {
      auto self = weak.lock();
      if (self && self->state_ == RecorderState::recording) self->stop();
    });
  });

  engine->start(source, [weak, queue, source](CaptureResult<void> result) {
    queue->async([weak, source, result = std::move(result)] {
      auto self = weak.lock();
      if (!self) return;
      // afterStart is posted on a further turn of the queue, so observers see the recording state
      // before windows are hidden and the HUD appears.
      if (result) {
        self->publish(self->state_, RecorderState::recording);
        self->publish(self->recordingStartedAt_, std::optional<WallTime>(self->deps_.clock->wallNow()));
        self->deps_.mainQueue->async([weak, source] {
          if (auto s = weak.lock()) s->afterStart(source);
        });
      } else {
        self->dropEngine();
        self->publish(self->state_, RecorderState::idle);
        self->publish(self->capturingSelf_, false);
        // Called off in the system's sharing dialog: as a cancelled countdown, no error.
        if (!result.error().cancelledByUser())
          self->publish(self->lastError_, std::optional<std::string>(result.error().localizedDescription()));
      }
    });
  });
}

// The state is checked again because a stop may run between the two posts. The list of hidden
// windows is kept for restoreWindows to bring back.
void RecorderController::afterStart(const CaptureSource& source) {
  if (state_ != RecorderState::recording) return;
  if (source.kind == CaptureSource::Kind::mainDisplay && deps_.applicationWindows) {
    hiddenWindows_.clear();
    for (auto& w : deps_.applicationWindows->windows())
      if (w.isVisible && !w.isPanel) hiddenWindows_.push_back(w.id);
    for (auto id : hiddenWindows_) deps_.applicationWindows->orderOut(id);
  }
  if (deps_.hud) deps_.hud->show(weak_from_this());
}

// The completion publishes either the movie or the error. Then everything is reset in one turn,
// and the windows are restored on the next.
void RecorderController::stop() {
  if (!engine_) return;
  publish(state_, RecorderState::stopping);
  if (deps_.hud) deps_.hud->hide();

  std::weak_ptr<RecorderController> weak = weak_from_this();
  auto queue = deps_.mainQueue;
  // `engine` stays set until the completion has run, which keeps the engine alive meanwhile.
  engine_->stop([weak, queue](CaptureResult<CaptureOutput> result) {
    queue->async([weak, result = std::move(result)] {
      auto self = weak.lock();
      if (!self) return;
      if (result)
        self->publish(self->lastRecording_, std::optional<CaptureOutput>(*result));
      else
        self->publish(self->lastError_, std::optional<std::string>(result.error().localizedDescription()));
      self->dropEngine();
      self->publish(self->state_, RecorderState::idle);
      self->publish(self->capturingSelf_, false);
      self->publish(self->recordingStartedAt_, std::optional<WallTime>());
      self->deps_.mainQueue->async([weak] {
        if (auto s = weak.lock()) s->restoreWindows();
      });
    });
  });
}

// Moving the list out empties it, so a repeated call restores nothing twice. The application is
// activated even when no window was hidden.
void RecorderController::restoreWindows() {
  auto hidden = std::move(hiddenWindows_);
  hiddenWindows_.clear();
  if (!deps_.applicationWindows) return;
  for (auto id : hidden) deps_.applicationWindows->makeKeyAndOrderFront(id);
  deps_.applicationWindows->activateIgnoringOtherApps();
}

// Only the movie URL of the last successful recording is revealed.
void RecorderController::revealLastRecording() {
  if (!lastRecording_ || !deps_.fileViewer) return;
  deps_.fileViewer->revealItems({lastRecording_->movieURL});
}

}  // namespace quillory
