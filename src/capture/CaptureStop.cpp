// The sample flow on the writer queue and the stop: bounded stream stop, finish, rename,
// sidecar.
#include "capture/CaptureEngine.hpp"
#include "capture/RunOrGiveUp.hpp"
#include "platform/Log.hpp"
#include "platform/NewFiles.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory {

// ---- samples (writer queue) -------------------------------------------------------------

void CaptureEngine::didOutputVideoFrame(const VideoFrame& frame) {
  if (!frame.isValid || isStopping_) return;
  // Only a complete frame carries a new picture; idle, blank and the other statuses never
  // start the timeline and are never written.
  if (!frame.status || *frame.status != static_cast<std::int64_t>(FrameStatus::complete)) return;
  if (!writer_) {
    earlyFrame_ = frame;
    return;
  }
  // Even an idle screen sends a frame a second, so a write failure is noticed within one.
  if (writer_->status() == WriterStatus::failed) return noticeWriterFailure();
  if (!sessionStarted_) {
    writer_->startSession(frame.presentationTime);
    sessionStarted_ = true;
    firstFrameDate_ = deps_.clock->wallNow();
    firstFrameTime_ = lastFrameTime_ = frame.presentationTime;
  }
  // A busy encoder means this frame is dropped; the next one is handled on its own.
  if (videoInput_ && videoInput_->isReadyForMoreMediaData() && videoInput_->append(frame))
    lastFrameTime_ = frame.presentationTime;
}

void CaptureEngine::noticeWriterFailure() {
  if (writerFailureNoticed_) return;
  writerFailureNoticed_ = true;
  // The same answer as to a stream that ended: the owner stops, and the stop keeps what
  // was written.
  if (onStreamStopped) onStreamStopped(writer_->error().value_or(Error("The movie could not be written.")));
}

void CaptureEngine::didOutputSystemAudio(const AudioBuffer& buffer) {
  if (!buffer.isValid) return;
  // The movie begins with its first frame. Asked first: audio runs while the start still
  // sets up the writer, and until a frame arrives nothing else here may be read.
  if (!sessionStarted_) return;
  if (!writer_ || isStopping_) return;
  if (appAudioInput_ && appAudioInput_->isReadyForMoreMediaData()) appAudioInput_->append(buffer);
}

void CaptureEngine::didOutputMicrophoneAudio(const AudioBuffer& buffer) {
  if (!buffer.isValid) return;
  if (!sessionStarted_ || isStopping_) return;
  if (micInput_ && micInput_->isReadyForMoreMediaData()) micInput_->append(buffer);
}

void CaptureEngine::streamDidStop(const Error& error) {
  streamError_ = error;
  // During a stop the error is only remembered: the stop is already under way.
  if (!isStopping_ && onStreamStopped) onStreamStopped(error);
}

// ---- stop ---------------------------------------------------------------------------------

void CaptureEngine::stop(StopCompletion completion) {
  taskQueue_->async([this, completion = std::move(completion)]() mutable {
    if (!stream_ || !writer_) return completion(std::unexpected(CaptureError::notRunning()));
    // From here on nothing is appended; samples already being handled finish first, so the
    // stop time is later than every sample in the movie.
    MonoTime stopTime{};
    writerQueue_->sync([&] {
      isStopping_ = true;
      stopTime = deps_.clock->monotonicNow();
    });
    if (micSession_) micSession_->stopRunning();
    if (systemAudioSession_) systemAudioSession_->stopRunning();
    auto entries = collector_->stop();
    // The stream's stop is bounded: a stream that never answers is left stopping on its own,
    // so a stuck capture never holds the recording open.
    capture::runOrGiveUp(
        [stream = stream_](std::function<void()> done) {
          stream->stopCapture([done](Result<void>) { done(); });  // its errors do not matter
        },
        streamStopBound, *deps_.mainQueue,
        hop(taskQueue_,
            [this, entries = std::move(entries), stopTime, completion = std::move(completion)]() mutable {
              stopAfterStream(std::move(entries), stopTime, std::move(completion));
            }));
  });
}

void CaptureEngine::stopAfterStream(std::vector<EventCollector::Entry> entries, MonoTime stopTime,
                                    StopCompletion completion) {
  // The movie is finished on the writer queue, after every sample already queued there.
  auto answer = hop(taskQueue_, [this, entries = std::move(entries),
                                 completion = std::move(completion)](FinishAnswer a) mutable {
    stopAfterFinish(std::move(a), std::move(entries), std::move(completion));
  });
  writerQueue_->async([this, stopTime, answer = std::move(answer)] {
    for (auto& input : {videoInput_, appAudioInput_, micInput_})
      if (input) input->markAsFinished();
    auto writer = writer_;
    // The failure to report, in order of usefulness: why the stream stopped, else why the
    // writer failed; read when the finish has answered.
    auto answerWith = [this, writer](bool finished) {
      FinishAnswer a{finished, sessionStarted_, streamError_};
      if (!a.failure && writer) a.failure = writer->error();
      return a;
    };
    if (sessionStarted_ && writer->status() == WriterStatus::writing) {
      // The movie lasts until the user stopped, not until the last changed frame.
      writer->endSession(stopTime);
      // The finish answers on the writer's own thread; its status is read there, the rest
      // back on the writer queue.
      writer->finishWriting([writer, queue = writerQueue_, answer, answerWith] {
        bool completed = writer->status() == WriterStatus::completed;
        queue->async([answer, answerWith, completed] { answer(answerWith(completed)); });
      });
    } else {
      answer(answerWith(false));
    }
  });
}

void CaptureEngine::stopAfterFinish(FinishAnswer answer, std::vector<EventCollector::Entry> entries,
                                    StopCompletion completion) {
  auto folder = folderURL();
  auto fail = [&](CaptureFailure failure) {
    sidecarReserve_.release();
    reset();
    completion(std::unexpected(std::move(failure)));
  };

  // A movie that could not be finished keeps what was written, under its final name.
  if (!answer.finished) {
    auto left = unfinished(answer);
    reset();
    keepWhatWasWritten(left, entries);
    sidecarReserve_.release();
    CaptureFailure failure = answer.failure
                                 ? CaptureError::writerFailed(answer.failure->localizedDescription())
                                 : CaptureError::noVideoWritten();
    return completion(std::unexpected(std::move(failure)));
  }

  if (!folder || !movieURL_ || !partURL_ || !display_ || !firstFrameDate_)
    return fail(CaptureError::noVideoWritten());
  if (auto moved = files::moveWithoutReplacing(*partURL_, *movieURL_); !moved)
    return fail(CaptureError::writerFailed(moved.error().localizedDescription()));
  auto sidecarURL = *folder / sidecarFileName;
  if (!deps_.mediaProbe) return fail(Error("This system cannot read movies back."));
  // The sidecar names the tracks the movie has: an audio source that could not record has none.
  SidecarInputs inputs{
      *movieURL_,           *display_,   displayScale_, *firstFrameDate_, appAudioInput_ != nullptr,
      micInput_ != nullptr, captureRect_};
  auto document = writeSidecar(inputs, entries, sidecarURL);
  if (!document) return fail(document.error());
  Output output{*folder, *movieURL_, sidecarURL, document->media.durationMs,
                static_cast<std::int64_t>(document->events.size())};
  reset();
  completion(std::move(output));
}

Result<SidecarDocument> CaptureEngine::writeSidecar(const SidecarInputs& inputs,
                                                    const std::vector<EventCollector::Entry>& entries,
                                                    const std::filesystem::path& sidecarURL) {
  auto document = buildSidecar(*deps_.mediaProbe, *deps_.systemInfo, inputs, entries);
  if (!document) return document;
  auto bytes = SidecarJson::encode(*document);
  if (!bytes) return std::unexpected(bytes.error());
  // The space held back since the start becomes the sidecar's.
  sidecarReserve_.release();
  // Never through whatever another process may have put at the name while recording.
  if (auto written = files::writeNewFile(sidecarURL, *bytes); !written)
    return std::unexpected(written.error());
  return document;
}

CaptureEngine::Unfinished CaptureEngine::unfinished(const FinishAnswer& answer) const {
  Unfinished left{folderURL(), partURL_, movieURL_, std::nullopt};
  if (!answer.sessionStarted || !display_ || !firstFrameDate_) return left;
  left.sidecar = SidecarInputs{movieURL_.value_or(std::filesystem::path()),
                               *display_,
                               displayScale_,
                               *firstFrameDate_,
                               appAudioInput_ != nullptr,
                               micInput_ != nullptr,
                               captureRect_};
  // A movie cut short mid-write may not read back: then what was handed to the writer
  // stands in for what the probe would say.
  left.sidecar->known = SidecarInputs::KnownMedia{
      std::chrono::duration<double>(lastFrameTime_ - firstFrameTime_).count(), pixelWidth_, pixelHeight_};
  return left;
}

void CaptureEngine::keepWhatWasWritten(const Unfinished& left,
                                       const std::vector<EventCollector::Entry>& entries) {
  if (!left.folder) return;
  if (!left.sidecar || !left.partURL || !left.movieURL) {
    // Only this recording's own files go, and the folder only when nothing else is in it.
    sidecarReserve_.release();  // a named reserve must not keep the folder
    std::vector<std::filesystem::path> created;
    if (left.partURL) created.push_back(*left.partURL);
    capture::removeCreated(*left.folder, created);
    return;
  }
  // The failure is what the stop reports; keeping the movie and its sidecar is best effort
  // on top of it, and a failure here leaves the rest as it is.
  if (auto moved = files::moveWithoutReplacing(*left.partURL, *left.movieURL); !moved) {
    log::warning(log::domain::capture, "the movie kept after a failure stays at %s: %s",
                 left.partURL->c_str(), moved.error().localizedDescription().c_str());
    return;
  }
  if (!deps_.mediaProbe) return;
  // The probe of the kept movie says how far it really plays; the events after its end
  // are left out as after any movie's end. A sidecar that cannot be written either leaves
  // the kept movie on its own.
  if (auto written = writeSidecar(*left.sidecar, entries, *left.folder / sidecarFileName); !written)
    log::warning(log::domain::capture, "the kept movie has no sidecar: %s",
                 written.error().localizedDescription().c_str());
}

void CaptureEngine::reset() {
  writerQueue_->sync([this] {
    retireStream();
    writer_.reset();
    videoInput_.reset();
    appAudioInput_.reset();
    micInput_.reset();
    micSession_.reset();
    systemAudioSession_.reset();
    sessionStarted_ = false;
    earlyFrame_.reset();
    isStopping_ = false;
    firstFrameDate_.reset();
    display_.reset();
    streamError_.reset();
    movieURL_.reset();
    partURL_.reset();
    captureRect_.reset();
    resolved_.reset();
    folderURL_.with([](auto& folder) { folder.reset(); });
  });
}

void CaptureEngine::retireStream() {
  if (!stream_) return;
  if (!teardownQueue_) teardownQueue_ = deps_.makeSerialQueue(teardownQueueLabel);
  teardownQueue_->async([stream = std::move(stream_)]() mutable { stream.reset(); });
}

// ---- shutdown (owner's thread) -------------------------------------------------------------

void CaptureEngine::shutdown(Seconds teardownBound) {
  if (shutDown_) return;
  shutDown_ = true;
  // A start or stop under way finishes the step it is in; its later steps are dropped.
  taskQueue_->stop(std::nullopt);
  // A stream still running (the owner gives up on a recording) goes the way a stopped one does.
  writerQueue_->sync([this] { retireStream(); });
  // The samples already queued are handled (they read the state this engine still has);
  // the sources' later ones are dropped.
  writerQueue_->stop(std::nullopt);
  if (teardownQueue_ &&
      !teardownQueue_->stop(std::chrono::duration_cast<std::chrono::nanoseconds>(teardownBound)))
    log::warning(log::domain::capture,
                 "a stopped screen stream is still being torn down; it is left to end by itself");
}

}  // namespace quillory
