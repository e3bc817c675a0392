// The engine's set-up and start: from a source to a running stream, writer, microphone
// and collector.
#include "capture/CaptureEngine.hpp"

#include <system_error>
#include <utility>

namespace quillory {

std::shared_ptr<CaptureEngine> CaptureEngine::create(Dependencies deps) {
  return std::shared_ptr<CaptureEngine>(new CaptureEngine(std::move(deps)));
}

CaptureEngine::CaptureEngine(Dependencies deps)
    : deps_(std::move(deps)),
      writerQueue_(deps_.makeSerialQueue(writerQueueLabel)),
      taskQueue_(deps_.makeSerialQueue(taskQueueLabel)),
      collector_(EventCollector::create(deps_)) {}

CaptureEngine::~CaptureEngine() { shutdown(); }

std::optional<std::filesystem::path> CaptureEngine::folderURL() const {
  return folderURL_.with([](const auto& folder) { return folder; });
}

std::int64_t CaptureEngine::eventCount() const {
  return collector_ ? static_cast<std::int64_t>(collector_->entryCount()) : 0;
}

namespace {
Error missing(const char* what) { return Error(std::string("This system offers no ") + what + "."); }
}  // namespace

void CaptureEngine::start(const Source& source, StartCompletion completion) {
  taskQueue_->async([this, source, completion = std::move(completion)]() mutable {
    // An engine makes one recording; a second start would share its writer and folder.
    if (stream_) return completion(std::unexpected(CaptureError::alreadyRunning()));
    auto& p = deps_;
    if (!p.shareableContent || !p.screenCapture || !p.movieWriters || !p.systemInfo)
      return completion(std::unexpected(missing("screen capture")));
    // The source is resolved against what is on screen now, not when the engine was made.
    p.shareableContent->getShareableContent(
        false, true,
        hop(taskQueue_, [this, source, completion](Result<ShareableContentSnapshot> content) mutable {
          startResolving(std::move(source), std::move(content), std::move(completion));
        }));
  });
}

void CaptureEngine::startResolving(Source source, Result<ShareableContentSnapshot> content,
                                   StartCompletion completion) {
  if (!content) return completion(std::unexpected(content.error()));
  auto& p = deps_;
  // The main display, else the first listed: a desktop whose primary monitor went away still records.
  auto display = capture::chooseDisplay(content->displays, p.shareableContent->mainDisplayID());
  if (!display) return completion(std::unexpected(CaptureError::noDisplay()));
  display_ = display;
  if (source.kind == Source::Kind::app && content->chooserPicksWindows)
    return completion(std::unexpected(CaptureError::noApplicationCapture()));
  // The scale is the chosen display's, also for a window that lies on another one, so
  // that every rectangle of the sidecar is in the display's points.
  auto resolved = capture::resolveSource(source, *content, *display, p.systemInfo->ownBundleIdentifier());
  if (!resolved) return completion(std::unexpected(CaptureError::noDisplay()));
  source_ = source;
  captureRect_ = resolved->captureRect;
  resolved_ = std::move(resolved);
  displayScale_ = p.systemInfo->scaleFactor(display->displayID).value_or(2.0);

  // Whether the microphone may be recorded is asked before anything is created, so a
  // prompt the user leaves open leaves no folder behind.
  auto answer = hop(taskQueue_, [this, completion = std::move(completion)](bool permitted) mutable {
    startWithPermission(permitted, std::move(completion));
  });
  if (!p.audioDevices) return answer(false);
  switch (p.audioDevices->microphoneAuthorization()) {
    case MicrophoneAuthorization::authorized:
      return answer(true);
    case MicrophoneAuthorization::notDetermined:
      return p.audioDevices->requestMicrophoneAccess(std::move(answer));
    case MicrophoneAuthorization::denied:
    case MicrophoneAuthorization::restricted:
      return answer(false);
  }
}

Result<std::filesystem::path> CaptureEngine::makeRecordingFolder() {
  // Never a folder that exists already: a recording that fails removes what it created,
  // and must not take another recording's files with it.
  auto folder = capture::makeOwnFolder(deps_.systemInfo->recordingsRoot(),
                                       capture::recordingFolderName(deps_.clock->wallNow()));
  if (!folder) return folder;
  // Before the movie can take the space.
  sidecarReserve_ = capture::SpaceReserve::make(*folder, sidecarReserveBytes);
  return folder;
}

void CaptureEngine::startWithPermission(bool micPermitted, StartCompletion completion) {
  auto& resolved = *resolved_;

  if (auto opened = openRecordingFolder(); !opened) return completion(std::unexpected(opened.error()));
  if (resolved.sizedByStream) return startSizedByStream(micPermitted, std::move(completion));

  // H.264 in 4:2:0 needs even sizes in both directions.
  const int width = capture::evenPixels(resolved.pointsWidth, displayScale_);
  const int height = capture::evenPixels(resolved.pointsHeight, displayScale_);
  pixelWidth_ = width;
  pixelHeight_ = height;

  if (auto writing = startWriter(width, height, micPermitted); !writing)
    return completion(std::unexpected(writing.error()));
  if (auto made = makeStream(width, height); !made) return completion(std::unexpected(made.error()));

  // The collector starts before the stream so no click of the first frame is missed; its
  // entries before the first frame are left out of the sidecar.
  collector_->start();

  startCapture(std::move(completion));
}

void CaptureEngine::startSizedByStream(bool micPermitted, StartCompletion completion) {
  if (auto made = makeStream(0, 0); !made) return completion(std::unexpected(made.error()));
  collector_->start();
  startCapture([this, micPermitted, completion = std::move(completion)](CaptureResult<void> started) {
    if (!started) return completion(std::move(started));
    // A stream that does not say keeps the display's size, its picture fitted inside.
    const auto size = stream_->frameSize();
    const int width = size ? size->width : capture::evenPixels(resolved_->pointsWidth, displayScale_);
    const int height = size ? size->height : capture::evenPixels(resolved_->pointsHeight, displayScale_);
    pixelWidth_ = width;
    pixelHeight_ = height;
    if (auto writing = startWriter(width, height, micPermitted); !writing) {
      stream_->stopCapture([](Result<void>) {});  // the start failed: how the stream stops does not matter
      return completion(std::unexpected(writing.error()));
    }
    completion({});
  });
}

CaptureResult<void> CaptureEngine::openRecordingFolder() {
  auto folder = makeRecordingFolder();
  if (!folder) return std::unexpected(folder.error());
  folderURL_.with([&](auto& f) { f = *folder; });
  movieURL_ = *folder / movieFileName;
  partURL_ = *folder / partFileName;
  return {};
}

CaptureResult<void> CaptureEngine::startWriter(int width, int height, bool micPermitted) {
  // Fragments every 2 seconds, so a killed recording keeps all but its last 2 seconds.
  auto made = deps_.movieWriters->makeWriter(*partURL_, MovieFileType::quickTimeMovie);
  if (!made) return std::unexpected(CaptureError::writerFailed(made.error().localizedDescription()));
  auto writer = *made;
  writer->setMovieFragmentInterval(std::chrono::seconds(2));

  // Video, system-audio and microphone inputs; one the writer refuses, or whose source
  // cannot record, is left out.
  auto video = writer->makeVideoInput(VideoOutputSettings{width, height, 60});
  video->setExpectsMediaDataInRealTime(true);
  auto audio = startAudioSources(*writer, micPermitted);
  if (writer->canAddInput(video)) writer->addInput(video);
  for (auto& input : {audio.systemAudio, audio.microphone})
    if (input) writer->addInput(input);

  if (!writer->startWriting()) {
    auto error = writer->error();
    return std::unexpected(
        CaptureError::writerFailed(error ? error->localizedDescription() : "unknown error"));
  }

  // Kept only once the writer runs: a start that failed leaves nothing for reset() to close.
  // Under the writer queue: frames may already arrive there (a stream that started first).
  writerQueue_->sync([&] {
    writer_ = writer;
    videoInput_ = video;
    appAudioInput_ = audio.systemAudio;
    micInput_ = audio.microphone;
    if (auto early = std::exchange(earlyFrame_, std::nullopt)) didOutputVideoFrame(*early);
  });
  return {};
}

CaptureResult<void> CaptureEngine::makeStream(int width, int height) {
  auto config = capture::streamConfiguration(width, height, source_, captureRect_, *display_);
  auto stream = deps_.screenCapture->makeStream(
      resolved_->filter, config, hop(writerQueue_, [this](const Error& error) { streamDidStop(error); }));
  if (!stream) return std::unexpected(stream.error());

  // Frames arrive on the writer queue, in order with the audio samples; a frame queued
  // there after the shutdown is dropped with the queue's work, so `this` is never reached.
  auto registered = (*stream)->addScreenOutput(
      writerQueue_, [this](const VideoFrame& frame) { didOutputVideoFrame(frame); });
  if (!registered) return std::unexpected(registered.error());

  stream_ = *stream;
  return {};
}

void CaptureEngine::startCapture(StartCompletion completion) {
  // The start completes only when the stream confirms that it captures.
  stream_->startCapture(hop(taskQueue_, [this, completion = std::move(completion)](Result<void> started) {
    if (!started) {
      if (started.error().cancelledByUser) discardCancelledStart();
      return completion(std::unexpected(started.error()));
    }
    completion({});
  }));
}

void CaptureEngine::discardCancelledStart() {
  // A recording the person called off in the system's dialog leaves nothing behind.
  auto folder = folderURL();
  std::vector<std::filesystem::path> created;
  if (partURL_) created.push_back(*partURL_);
  sidecarReserve_.release();
  reset();
  if (folder) capture::removeCreated(*folder, created);
}

}  // namespace quillory
