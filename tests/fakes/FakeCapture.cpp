/*
 * Implements the fakes of the capture seam. Each operation first reports its scripted error knob,
 * then changes state and records what it was asked for the test to inspect. Streams and audio
 * sessions keep the queue and handler they were given, and deliver posts work to that queue. The
 * capture factory copies its knobs onto each new stream and returns a pointer whose release passes
 * an optional teardown gate. FakeCapturePlatform gives each instance its own temporary root and
 * wires all the fakes into the engine's dependencies.
 */
#include "fakes/FakeCapture.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>

namespace quillory::fakes {

void FakeShareableContent::getShareableContent(bool, bool, Completion completion) {
  // Counted before the failure check, so a failed request still counts.
  ++requests;
  if (failure) return completion(std::unexpected(*failure));
  completion(snapshot);
}

// ---- stream -----------------------------------------------------------------------------

void TeardownGate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // Notified after the lock is released; waiters re-check open_ under the lock.
  opened_.notify_all();
}

void TeardownGate::pass() {
  std::unique_lock lock(mutex_);
  // A shut gate passed on its constructing thread would wait for ever, because only that thread
  // could open it, so it records the deadlock and lets the release go on.
  if (!open_ && std::this_thread::get_id() == opener_) {
    blockedOpener_ = true;
    return;
  }
  opened_.wait(lock, [this] { return open_; });
}

bool TeardownGate::blockedItsOpener() const {
  std::lock_guard lock(mutex_);
  return blockedOpener_;
}

Result<void> FakeScreenStream::addScreenOutput(std::shared_ptr<SerialQueue> queue,
                                               VideoFrameHandler handler) {
  // Checked before anything is stored, so after a failed add no handler is kept and deliver
  // returns false.
  if (outputError) return std::unexpected(*outputError);
  queue_ = std::move(queue);
  handler_ = std::move(handler);
  return {};
}

void FakeScreenStream::startCapture(std::function<void(Result<void>)> completion) {
  if (startError) return completion(std::unexpected(*startError));
  capturing = true;
  // Goes through the queue; with an immediate queue the handler has run before the completion
  // below is called.
  if (frameAtStart) deliver(*frameAtStart);
  completion({});
}

void FakeScreenStream::stopCapture(std::function<void(Result<void>)> completion) {
  ++stopRequests;
  // The request is counted, but capturing and the handler are kept, so deliver can still post late
  // frames.
  if (neverConfirmStop) return;
  capturing = false;
  // Without a handler, later deliver calls return false.
  handler_ = nullptr;
  completion(fail("already stopped"));  // an error the engine must ignore
}

bool FakeScreenStream::deliver(const VideoFrame& frame) {
  if (!handler_ || !queue_) return false;
  // The queued work holds its own copy of the handler, so clearing handler_ before a held queue
  // runs does not affect it.
  auto handler = handler_;
  queue_->async([handler, frame] { handler(frame); });
  return true;
}

VideoFrame FakeScreenStream::completeFrame(MonoTime pts) {
  // 16 rows of 64 bytes is 4 bytes per pixel; the 1024-byte buffer is zero-filled by the trailing
  // parentheses and freed with the array deleter.
  auto f = VideoFrame::withStatus(FrameStatus::complete);
  f.presentationTime = pts;
  f.width = 16;
  f.height = 16;
  f.bytesPerRow = 64;
  f.pixels =
      std::shared_ptr<const std::uint8_t>(new std::uint8_t[16 * 64](), std::default_delete<std::uint8_t[]>());
  return f;
}

void FakeScreenStream::stopByItself(const Error& error) {
  // The handler stays registered; frameSize reports nothing from now on.
  capturing = false;
  if (didStop) didStop(error);
}

Result<std::shared_ptr<ScreenStream>> FakeScreenCapture::makeStream(const ContentFilter& filter,
                                                                    const StreamConfiguration& configuration,
                                                                    StreamStoppedHandler didStopWithError) {
  // Fails before a stream exists, so nothing is added to streams.
  if (makeError) return std::unexpected(*makeError);
  auto s = std::make_shared<FakeScreenStream>();
  s->filter = filter;
  s->configuration = configuration;
  s->didStop = std::move(didStopWithError);
  // Knobs are copied when the stream is made; changing them on the factory later does not change
  // streams already made.
  s->outputError = outputError;
  s->startError = startError;
  s->neverConfirmStop = neverConfirmStop;
  s->ownSize = ownSize;
  s->frameAtStart = frameAtStart;
  streams.push_back(s);
  // The caller's reference is one of its own, so the test sees when it is let go.
  return std::shared_ptr<ScreenStream>(s.get(), [s, gate = teardownGate](ScreenStream*) {
    if (gate) gate->pass();
    s->released = true;
  });
}

// ---- writer -----------------------------------------------------------------------------

bool FakeWriterInput::append(const VideoFrame& frame) {
  // Refused when not ready, after markAsFinished, or for the wrong media type; only accepted items
  // are recorded.
  if (!ready || finished || type != MediaType::video) return false;
  appended.push_back(frame.presentationTime);
  return true;
}

bool FakeWriterInput::append(const AudioBuffer& buffer) {
  if (!ready || finished || type != MediaType::audio) return false;
  appended.push_back(buffer.presentationTime);
  return true;
}

std::shared_ptr<MovieWriterInput> FakeMovieWriter::makeVideoInput(const VideoOutputSettings& settings) {
  return std::make_shared<FakeWriterInput>(MediaType::video, settings, AudioOutputSettings{});
}

std::shared_ptr<MovieWriterInput> FakeMovieWriter::makeAudioInput(const AudioOutputSettings& settings) {
  return std::make_shared<FakeWriterInput>(MediaType::audio, VideoOutputSettings{}, settings);
}

bool FakeMovieWriter::canAddInput(const std::shared_ptr<MovieWriterInput>& input) const {
  // Only audio inputs can be rejected; video inputs are always accepted.
  return !(rejectAudioInputs && input->mediaType() == MediaType::audio);
}

void FakeMovieWriter::addInput(std::shared_ptr<MovieWriterInput> input) {
  inputs.push_back(std::static_pointer_cast<FakeWriterInput>(input));
}

bool FakeMovieWriter::startWriting() {
  if (refuseStart) {
    // failure takes startError, which may be empty: a refused start with no error.
    state = WriterStatus::failed;
    failure = startError;
    return false;
  }
  // Creates the file at path, so a second makeWriter for the same path fails.
  std::ofstream(path) << "fragmented movie";
  state = WriterStatus::writing;
  return true;
}

void FakeMovieWriter::finishWriting(std::function<void()> completion) {
  ++finishRequests;
  // Held finishes wait here until releaseFinish.
  pendingFinish_ = std::move(completion);
  if (!holdFinish) releaseFinish();
}

void FakeMovieWriter::releaseFinish() {
  // Without a pending finish this does nothing, so a second release or one before finishWriting
  // has no effect.
  if (!pendingFinish_) return;
  if (finishError) {
    state = WriterStatus::failed;
    failure = finishError;
  } else {
    state = WriterStatus::completed;
  }
  // Taken out and cleared before the call, since a moved-from function is left in an unspecified
  // state and the completion may start another finish.
  auto done = std::move(pendingFinish_);
  pendingFinish_ = nullptr;
  done();
}

FakeWriterInput* FakeMovieWriter::input(MediaType type, int channels) {
  for (auto& i : inputs)
    if (i->type == type && (channels == 0 || i->audioSettings.channels == channels)) return i.get();
  return nullptr;
}

Result<std::shared_ptr<MovieWriter>> FakeMovieWriterFactory::makeWriter(const std::filesystem::path& path,
                                                                        MovieFileType) {
  if (makeError) return std::unexpected(*makeError);
  // An existing file, such as one made by an earlier startWriting, refuses the writer.
  if (std::filesystem::exists(path)) return fail(path.filename().string() + " already exists.");
  auto w = std::make_shared<FakeMovieWriter>(path);
  // Runs before the writer is recorded or returned, so its knobs hold from the engine's first
  // call.
  if (configure) configure(*w);
  writers.push_back(w);
  return w;
}

Result<double> FakeMediaProbe::loadDuration(const std::filesystem::path&) {
  if (failure) return std::unexpected(*failure);
  return durationSeconds;
}

Result<std::vector<VideoTrackInfo>> FakeMediaProbe::loadVideoTracks(const std::filesystem::path&) {
  if (failure) return std::unexpected(*failure);
  return tracks;
}

// ---- audio ------------------------------------------------------------------------------

bool FakeAudioSession::setOutput(std::shared_ptr<SerialQueue> queue, AudioBufferHandler handler) {
  // A refused output keeps no handler, so deliver returns false.
  if (refuseOutput) return false;
  queue_ = std::move(queue);
  handler_ = std::move(handler);
  return true;
}

Result<void> FakeAudioSession::startRunning() {
  if (startError) return std::unexpected(*startError);
  running = true;
  return {};
}

void FakeAudioSession::stopRunning() {
  running = false;
  ++stops;
}

bool FakeAudioSession::deliver(MonoTime pts) {
  if (!handler_) return false;
  AudioBuffer b;
  b.presentationTime = pts;
  b.sampleRate = rate;
  b.channels = count;
  // 480 sample frames times the channel count, all 0.25: a stereo buffer has 960 values.
  b.samples = std::make_shared<const std::vector<float>>(480 * count, 0.25f);
  auto handler = handler_;
  queue_->async([handler, b] { handler(b); });
  return true;
}

Result<void> FakeAudioDevices::checkAvailability() {
  if (serverError) return std::unexpected(*serverError);
  return {};
}

std::vector<AudioDevice> FakeAudioDevices::microphones() {
  // A missing server hides every device, and microphone and defaultMicrophone search this list, so
  // they find nothing too.
  return serverError ? std::vector<AudioDevice>{} : devices;
}

std::optional<AudioDevice> FakeAudioDevices::defaultMicrophone() {
  // A defaultID absent from devices yields nothing.
  return defaultID ? microphone(*defaultID) : std::nullopt;
}

std::optional<AudioDevice> FakeAudioDevices::microphone(const std::string& uniqueID) {
  for (auto& d : microphones())
    if (d.uniqueID == uniqueID) return d;
  return std::nullopt;
}

void FakeAudioDevices::requestMicrophoneAccess(std::function<void(bool)> completion) {
  ++accessRequests;
  // Answers inline; authorization is left unchanged.
  completion(grantOnRequest);
}

Result<std::shared_ptr<AudioCaptureSession>> FakeAudioDevices::makeMicrophoneSession(
    const AudioDevice& device) {
  // The server error takes precedence over the session-specific one.
  if (serverError) return std::unexpected(*serverError);
  if (micSessionError) return std::unexpected(*micSessionError);
  auto s = std::make_shared<FakeAudioSession>(device.uniqueID, 48000, 1);
  s->refuseOutput = micRefusesOutput;
  s->startError = sessionStartError;
  micSessions.push_back(s);
  return s;
}

Result<std::shared_ptr<AudioCaptureSession>> FakeAudioDevices::makeSystemAudioSession() {
  if (serverError) return std::unexpected(*serverError);
  if (systemAudioError) return std::unexpected(*systemAudioError);
  auto s = std::make_shared<FakeAudioSession>("system", 48000, 2);
  s->startError = sessionStartError;
  systemSessions.push_back(s);
  return s;
}

std::optional<double> FakeSystemInfo::scaleFactor(std::uint32_t displayID) const {
  auto it = scales.find(displayID);
  if (it == scales.end()) return std::nullopt;
  return it->second;
}

// ---- the whole seam ---------------------------------------------------------------------

FakeCapturePlatform::FakeCapturePlatform() {
  static std::atomic<int> counter{0};
  // The process id and a per-process counter give each instance its own directory, e.g.
  // quillory-capture-4242-0/Quillory; nothing is created here.
  system->root = std::filesystem::temp_directory_path() /
                 ("quillory-capture-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)) /
                 "Quillory";
}

FakeCapturePlatform::~FakeCapturePlatform() {
  std::error_code ec;
  // Removes the whole per-instance directory; the error code keeps a missing directory from
  // throwing in the destructor.
  std::filesystem::remove_all(system->root.parent_path(), ec);
}

CaptureEngine::Dependencies FakeCapturePlatform::dependencies() {
  CaptureEngine::Dependencies d;
  d.mainQueue = core.mainQueue;
  d.clock = core.clock;
  d.makeSerialQueue =
      [this, immediate = core.queues(true)](const std::string& label) -> std::shared_ptr<SerialQueue> {
    if (!heldQueues.contains(label)) return immediate(label);
    // A held label gets a manual queue stored under that label; asking again for the same label
    // replaces the stored queue.
    auto q = std::make_shared<ManualSerialQueue>(label);
    core.serialQueues[label] = q;
    return q;
  };
  d.shareableContent = content;
  d.screenCapture = capture;
  d.movieWriters = writers;
  d.mediaProbe = probe;
  d.audioDevices = audio;
  d.systemInfo = system;
  return d;
}

void FakeCapturePlatform::useStandardScreen() {
  ShareableDisplay display{1, 1440, 900, {0, 0, 1440, 900}};
  ShareableApplication own{"dev.brevant.quillory", "Quillory", 100};
  ShareableApplication editor{"org.example.Editor", "Editor", 200};
  content->snapshot.displays = {display};
  content->snapshot.applications = {own, editor};
  content->snapshot.windows = {
      ShareableWindow{11, {100, 100, 400, 300}, "Notes", editor, true, 0},
      ShareableWindow{12, {600, 200, 300, 300}, "Draft", editor, true, 0},
      ShareableWindow{21, {1000, 600, 300, 200}, "Quillory", own, true, 0},
  };
  content->mainID = 1;
  // The scale is keyed by the display id above, so scaleFactor(1) returns 2.
  system->scales[1] = 2.0;
}

}  // namespace quillory::fakes
