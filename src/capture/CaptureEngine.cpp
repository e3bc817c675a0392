// The engine's set-up and start: from a source to a running stream, writer, microphone
// and collector.
#include "capture/CaptureEngine.hpp"

#include <system_error>

namespace quillory {

std::shared_ptr<CaptureEngine> CaptureEngine::create(const Platform& platform) {
  return std::shared_ptr<CaptureEngine>(new CaptureEngine(platform));
}

CaptureEngine::CaptureEngine(const Platform& platform)
    : platform_(platform),
      writerQueue_(platform.makeSerialQueue(writerQueueLabel)),
      taskQueue_(platform.makeSerialQueue(taskQueueLabel)),
      collector_(EventCollector::create(platform)) {}

CaptureEngine::~CaptureEngine() = default;

void CaptureEngine::release(std::shared_ptr<CaptureEngine> engine, Seconds bound) {
  if (!engine) return;
  auto destroyed = engine->destroyed_.future;
  engine.reset();
  // A stream that never confirmed its stop may keep the engine for good: then give up.
  destroyed.wait_for(std::chrono::duration_cast<std::chrono::nanoseconds>(bound));
}

std::optional<std::filesystem::path> CaptureEngine::folderURL() const {
  std::lock_guard lock(folderMutex_);
  return folderURL_;
}

namespace {
Error missing(const char* what) { return Error(std::string("This system offers no ") + what + "."); }
}  // namespace

void CaptureEngine::start(Source source, StartCompletion completion) {
  auto self = shared_from_this();
  taskQueue_->async([self, source = std::move(source), completion = std::move(completion)]() mutable {
    // 1. One engine, one recording.
    if (self->stream_) return completion(std::unexpected(CaptureError::alreadyRunning()));
    auto& p = self->platform_;
    if (!p.shareableContent || !p.screenCapture || !p.movieWriters || !p.systemInfo)
      return completion(std::unexpected(missing("screen capture")));
    // 2. What is on screen now.
    p.shareableContent->getShareableContent(
        false, true, [self, source = std::move(source), completion = std::move(completion)](auto content) mutable {
          self->taskQueue_->async([self, source = std::move(source), content = std::move(content),
                                   completion = std::move(completion)]() mutable {
            self->startResolving(std::move(source), std::move(content), std::move(completion));
          });
        });
  });
}

void CaptureEngine::startResolving(Source source, Result<ShareableContentSnapshot> content,
                                   StartCompletion completion) {
  if (!content) return completion(std::unexpected(content.error()));
  auto& p = platform_;
  // 3. The display: the main one, else the first listed.
  auto display = capture::chooseDisplay(content->displays, p.shareableContent->mainDisplayID());
  if (!display) return completion(std::unexpected(CaptureError::noDisplay()));
  display_ = display;
  // 4. Filter, size in points and recorded area. The scale is the chosen display's, also
  // for a window that lies on another one.
  auto resolved = capture::resolveSource(source, *content, *display, p.systemInfo->ownBundleIdentifier());
  if (!resolved) return completion(std::unexpected(CaptureError::noDisplay()));
  source_ = source;
  captureRect_ = resolved->captureRect;
  resolved_ = std::move(resolved);
  displayScale_ = p.systemInfo->scaleFactor(display->displayID).value_or(2.0);

  // 5. May the microphone be recorded?
  auto self = shared_from_this();
  auto answer = [self, completion = std::move(completion)](bool permitted) mutable {
    self->taskQueue_->async([self, permitted, completion = std::move(completion)]() mutable {
      self->startWithPermission(permitted, std::move(completion));
    });
  };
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
  auto folder = capture::makeOwnFolder(platform_.systemInfo->recordingsRoot(),
                                       capture::recordingFolderName(platform_.clock->wallNow()));
  if (!folder) return folder;
  // Before the movie can take the space.
  sidecarReserve_ = capture::SpaceReserve::make(*folder, sidecarReserveBytes);
  return folder;
}

void CaptureEngine::startWithPermission(bool micPermitted, StartCompletion completion) {
  auto& p = platform_;
  auto& resolved = *resolved_;

  // 6. The recording folder.
  auto folder = makeRecordingFolder();
  if (!folder) return completion(std::unexpected(folder.error()));
  {
    std::lock_guard lock(folderMutex_);
    folderURL_ = *folder;
  }
  movieURL_ = *folder / movieFileName;
  partURL_ = *folder / partFileName;

  // 7. Pixels: even in both directions.
  const int width = capture::evenPixels(resolved.pointsWidth, displayScale_);
  const int height = capture::evenPixels(resolved.pointsHeight, displayScale_);
  pixelWidth_ = width;
  pixelHeight_ = height;

  // 8. The writer, with fragments every 2 seconds so a killed recording keeps all but the
  // last 2 seconds.
  auto made = p.movieWriters->makeWriter(*partURL_, MovieFileType::quickTimeMovie);
  if (!made) return completion(std::unexpected(CaptureError::writerFailed(made.error().localizedDescription())));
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

  // 13. Start writing.
  if (!writer->startWriting()) {
    auto error = writer->error();
    return completion(
        std::unexpected(CaptureError::writerFailed(error ? error->localizedDescription() : "unknown error")));
  }

  // 14.
  writer_ = writer;
  videoInput_ = video;
  appAudioInput_ = audio.systemAudio;
  micInput_ = audio.microphone;

  // 15. The stream.
  auto config = capture::streamConfiguration(width, height, source_, captureRect_, *display_);
  std::weak_ptr<CaptureEngine> weak = weak_from_this();
  auto stream = p.screenCapture->makeStream(resolved.filter, config, [weak](const Error& error) {
    if (auto self = weak.lock()) self->didStopWithError(error);
  });
  if (!stream) return completion(std::unexpected(stream.error()));

  // 16. Frames, delivered on the writer queue.
  auto registered = (*stream)->addScreenOutput(writerQueue_, [weak](const VideoFrame& frame) {
    if (auto self = weak.lock()) self->didOutputVideoFrame(frame);
  });
  if (!registered) return completion(std::unexpected(registered.error()));

  // 17.
  stream_ = *stream;

  // 19. The collector starts before the stream; its entries before the first frame are
  // left out of the sidecar.
  collector_->start();

  // 20. Capture, and wait for the stream's confirmation.
  auto self = shared_from_this();
  stream_->startCapture([self, completion = std::move(completion)](Result<void> started) mutable {
    self->taskQueue_->async([started = std::move(started), completion = std::move(completion)]() mutable {
      if (!started) return completion(std::unexpected(started.error()));
      completion({});
    });
  });
}

}  // namespace quillory
