#pragma once
// Fakes of the capture seam: scripted screen content, a stream the test feeds frame by
// frame, a writer that records what it was given, audio sessions, a probe and system facts.
// Knobs simulate broken backends: a stream that never confirms its stop or cannot start,
// a stream whose teardown hangs, a sound server that is not there, a writer that cannot be
// created, refuses to start or fails to finish, inputs that are refused or not ready, a
// probe that fails.
//
// Threads: the test's thread; callbacks run inline (or when the test releases them).
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureEngine.hpp"
#include "fakes/Fakes.hpp"
#include "platform/AudioDevices.hpp"
#include "platform/MediaProbe.hpp"
#include "platform/MovieWriter.hpp"
#include "platform/ScreenCapture.hpp"
#include "platform/ShareableContent.hpp"
#include "platform/SystemInfo.hpp"

namespace quillory::fakes {

class FakeShareableContent final : public ShareableContent {
 public:
  ShareableContentSnapshot snapshot;
  std::uint32_t mainID = 0;
  std::optional<Error> failure;  // the request fails with this
  int requests = 0;

  void getShareableContent(bool, bool, Completion completion) override;
  std::uint32_t mainDisplayID() const override { return mainID; }
};

// Holds the release of a stream until the test opens it, as a stream whose capture thread
// hangs holds whoever drops its last reference (its destruction joins that thread). Passed
// while shut on the thread that made it, the only thread that could open it, it records
// the deadlock instead of waiting for ever.
class TeardownGate {
 public:
  void open();
  // Where the stream is released: waits until open.
  void pass();
  bool blockedItsOpener() const;

 private:
  const std::thread::id opener_ = std::this_thread::get_id();
  mutable std::mutex mutex_;  // guards open_ and blockedOpener_
  std::condition_variable opened_;
  bool open_ = false;
  bool blockedOpener_ = false;
};

class FakeScreenStream final : public ScreenStream {
 public:
  ContentFilter filter;
  StreamConfiguration configuration;
  StreamStoppedHandler didStop;
  // Knobs, copied from the FakeScreenCapture that made the stream.
  std::optional<Error> outputError;        // addScreenOutput fails
  std::optional<Error> startError;         // startCapture reports this
  bool neverConfirmStop = false;           // stopCapture never calls back
  std::optional<FrameSize> ownSize;        // the size the stream reports once capturing
  std::optional<VideoFrame> frameAtStart;  // delivered before the start's completion

  bool capturing = false;
  int stopRequests = 0;
  bool released = false;  // the holder of the stream made by makeStream let go of it

  Result<void> addScreenOutput(std::shared_ptr<SerialQueue> queue, VideoFrameHandler handler) override;
  void startCapture(std::function<void(Result<void>)> completion) override;
  void stopCapture(std::function<void(Result<void>)> completion) override;
  std::optional<FrameSize> frameSize() const override { return capturing ? ownSize : std::nullopt; }

  // Delivers a frame on the registered queue (also after a stop that was never confirmed,
  // as a late frame). Returns false when no output is registered.
  bool deliver(const VideoFrame& frame);
  // A complete frame with pixels of the configured size at `pts`.
  static VideoFrame completeFrame(MonoTime pts);
  // The stream ends by itself.
  void stopByItself(const Error& error);

 private:
  std::shared_ptr<SerialQueue> queue_;
  VideoFrameHandler handler_;
};

class FakeScreenCapture final : public ScreenCapture {
 public:
  std::optional<Error> makeError;
  std::optional<Error> outputError;
  std::optional<Error> startError;
  bool neverConfirmStop = false;
  std::optional<FrameSize> ownSize;
  std::optional<VideoFrame> frameAtStart;
  // Set: releasing a stream passes this gate first.
  std::shared_ptr<TeardownGate> teardownGate;
  std::vector<std::shared_ptr<FakeScreenStream>> streams;

  Result<std::shared_ptr<ScreenStream>> makeStream(const ContentFilter& filter,
                                                   const StreamConfiguration& configuration,
                                                   StreamStoppedHandler didStopWithError) override;
  FakeScreenStream* last() { return streams.empty() ? nullptr : streams.back().get(); }
};

class FakeWriterInput final : public MovieWriterInput {
 public:
  FakeWriterInput(MediaType type, VideoOutputSettings v, AudioOutputSettings a)
      : type(type), videoSettings(v), audioSettings(a) {}
  MediaType type;
  VideoOutputSettings videoSettings;
  AudioOutputSettings audioSettings;
  bool realTime = false;
  bool ready = true;  // knob: the encoder's queue has room
  bool finished = false;
  std::vector<MonoTime> appended;  // presentation times of what was taken

  MediaType mediaType() const override { return type; }
  void setExpectsMediaDataInRealTime(bool r) override { realTime = r; }
  bool isReadyForMoreMediaData() const override { return ready; }
  bool append(const VideoFrame& frame) override;
  bool append(const AudioBuffer& buffer) override;
  void markAsFinished() override { finished = true; }
};

class FakeMovieWriter final : public MovieWriter {
 public:
  explicit FakeMovieWriter(std::filesystem::path path) : path(std::move(path)) {}
  std::filesystem::path path;
  // Knobs.
  bool refuseStart = false;
  std::optional<Error> startError;   // the error reported with a refused start (none: no error)
  std::optional<Error> finishError;  // the finish fails with this
  bool rejectAudioInputs = false;
  bool holdFinish = false;  // finishWriting waits for releaseFinish()
  // What it saw.
  std::chrono::nanoseconds fragmentInterval{0};
  std::vector<std::shared_ptr<FakeWriterInput>> inputs;  // added ones
  std::optional<MonoTime> sessionStart;
  std::optional<MonoTime> sessionEnd;
  int finishRequests = 0;
  WriterStatus state = WriterStatus::unknown;
  std::optional<Error> failure;

  void setMovieFragmentInterval(std::chrono::nanoseconds interval) override { fragmentInterval = interval; }
  std::shared_ptr<MovieWriterInput> makeVideoInput(const VideoOutputSettings& settings) override;
  std::shared_ptr<MovieWriterInput> makeAudioInput(const AudioOutputSettings& settings) override;
  bool canAddInput(const std::shared_ptr<MovieWriterInput>& input) const override;
  void addInput(std::shared_ptr<MovieWriterInput> input) override;
  bool startWriting() override;  // writes a stand-in file at `path`
  void startSession(MonoTime t) override { sessionStart = t; }
  void endSession(MonoTime t) override { sessionEnd = t; }
  void finishWriting(std::function<void()> completion) override;
  WriterStatus status() const override { return state; }
  std::optional<Error> error() const override { return failure; }

  void releaseFinish();
  FakeWriterInput* input(MediaType type, int channels = 0);  // first added of that kind

 private:
  std::function<void()> pendingFinish_;
};

class FakeMovieWriterFactory final : public MovieWriterFactory {
 public:
  std::optional<Error> makeError;
  // Applied to each new writer before it is handed out.
  std::function<void(FakeMovieWriter&)> configure;
  std::vector<std::shared_ptr<FakeMovieWriter>> writers;

  Result<std::shared_ptr<MovieWriter>> makeWriter(const std::filesystem::path& path, MovieFileType) override;
  FakeMovieWriter* last() { return writers.empty() ? nullptr : writers.back().get(); }
};

class FakeMediaProbe final : public MediaProbe {
 public:
  double durationSeconds = 4.0;
  std::vector<VideoTrackInfo> tracks{{1920, 1080, 60}};
  std::optional<Error> failure;
  Result<double> loadDuration(const std::filesystem::path&) override;
  Result<std::vector<VideoTrackInfo>> loadVideoTracks(const std::filesystem::path&) override;
};

class FakeAudioSession final : public AudioCaptureSession {
 public:
  FakeAudioSession(std::string source, int rate, int channels)
      : source(std::move(source)), rate(rate), count(channels) {}
  std::string source;  // device id, or "system" for system audio
  int rate, count;
  bool refuseOutput = false;
  std::optional<Error> startError;
  bool running = false;
  int stops = 0;

  int sampleRate() const override { return rate; }
  int channels() const override { return count; }
  bool setOutput(std::shared_ptr<SerialQueue> queue, AudioBufferHandler handler) override;
  Result<void> startRunning() override;
  void stopRunning() override;
  // A buffer of 480 sample frames at `pts` (delivered even when not running: a late one).
  bool deliver(MonoTime pts);

 private:
  std::shared_ptr<SerialQueue> queue_;
  AudioBufferHandler handler_;
};

class FakeAudioDevices final : public AudioDevices {
 public:
  std::vector<AudioDevice> devices{{"mic-1", "Built-in Microphone"}, {"mic-2", "USB Microphone"}};
  std::optional<std::string> defaultID = "mic-1";
  MicrophoneAuthorization authorization = MicrophoneAuthorization::authorized;
  bool grantOnRequest = true;
  int accessRequests = 0;
  std::optional<Error> micSessionError;
  bool micRefusesOutput = false;
  std::optional<Error> systemAudioError;
  // No sound server: no device is listed and no session can be made.
  std::optional<Error> serverError;
  // The server goes away after the sessions were made: each fails to start running.
  std::optional<Error> sessionStartError;
  std::vector<std::shared_ptr<FakeAudioSession>> micSessions;
  std::vector<std::shared_ptr<FakeAudioSession>> systemSessions;

  Result<void> checkAvailability() override;
  std::vector<AudioDevice> microphones() override;
  std::optional<AudioDevice> defaultMicrophone() override;
  std::optional<AudioDevice> microphone(const std::string& uniqueID) override;
  MicrophoneAuthorization microphoneAuthorization() override { return authorization; }
  void requestMicrophoneAccess(std::function<void(bool)> completion) override;
  Result<std::shared_ptr<AudioCaptureSession>> makeMicrophoneSession(const AudioDevice& device) override;
  Result<std::shared_ptr<AudioCaptureSession>> makeSystemAudioSession() override;
};

class FakeSystemInfo final : public SystemInfo {
 public:
  std::filesystem::path root;
  std::map<std::uint32_t, double> scales;
  std::optional<std::string> model = "Virtual Machine";
  std::string os = "Debian GNU/Linux 12";
  std::optional<std::string> version = "1.2.3";
  std::optional<std::string> ownID = "dev.brevant.quillory";

  std::optional<std::string> hardwareModel() const override { return model; }
  std::string operatingSystemText() const override { return os; }
  std::optional<std::string> applicationVersion() const override { return version; }
  std::optional<std::string> ownBundleIdentifier() const override { return ownID; }
  std::filesystem::path recordingsRoot() const override { return root; }
  std::optional<double> scaleFactor(std::uint32_t displayID) const override;
};

// The whole capture seam over a fresh temporary recordings root (removed at the end).
// Serial queues run their work at once, on the caller's thread, except those named in
// heldQueues; the main queue and the clock are manual, so the stop's 3-second bound passes
// only when the test advances time.
struct FakeCapturePlatform {
  FakePlatformCore core;
  // Labels of serial queues whose work waits until the test runs it (core.serialQueues).
  std::set<std::string> heldQueues;
  std::shared_ptr<FakeShareableContent> content = std::make_shared<FakeShareableContent>();
  std::shared_ptr<FakeScreenCapture> capture = std::make_shared<FakeScreenCapture>();
  std::shared_ptr<FakeMovieWriterFactory> writers = std::make_shared<FakeMovieWriterFactory>();
  std::shared_ptr<FakeMediaProbe> probe = std::make_shared<FakeMediaProbe>();
  std::shared_ptr<FakeAudioDevices> audio = std::make_shared<FakeAudioDevices>();
  std::shared_ptr<FakeSystemInfo> system = std::make_shared<FakeSystemInfo>();

  FakeCapturePlatform();
  ~FakeCapturePlatform();
  // The engine's dependencies on these fakes (no accessibility, input or workspace).
  CaptureEngine::Dependencies dependencies();

  // One 1440×900 display (id 1) at scale 2, with the own application and one other.
  void useStandardScreen();
};

}  // namespace quillory::fakes
