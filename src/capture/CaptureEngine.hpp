#pragma once
// Records one source (the main display, one window, or the windows of one application)
// into a QuickTime movie with an H.264 track, an optional system-audio track and an
// optional microphone track, while an EventCollector gathers the user's input; at the
// stop it finishes the movie and writes "recording.sidecar.json" beside it. One engine
// serves one recording: the owner creates one, sets its options, starts it, stops it,
// shuts it down and drops it.
//
// Threads and queues:
//   - start() and stop() are asynchronous: they return at once and do their work on the
//     engine's task queue ("dev.brevant.quillory.capture.task"), where blocking calls
//     (collector stop, audio sessions, file moves, the movie probe) are allowed; their
//     completion runs there too (hop to the main thread yourself).
//   - Every sample, the stop flag, the stream's stop notice and the finish request run on
//     the serial writer queue ("dev.brevant.quillory.capture.writer").
//   - The 3-second bound of the stream's stop is a timer on the main queue.
//   - A stopped stream is torn down on a queue of its own ("dev.brevant.quillory.capture.
//     teardown"), so a capture thread that hangs never holds the stop.
//   - Only the owner holds the engine. Every callback it hands out (to the stream, the
//     writer, the audio sessions, the main queue) holds the queue it hops to, never the
//     engine, and shutdown() stops those queues before the owner frees the engine: a call
//     that comes later is dropped by its stopped queue.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureError.hpp"
#include "capture/CaptureSidecar.hpp"
#include "capture/CaptureSource.hpp"
#include "capture/RecordingEngine.hpp"
#include "capture/RecordingFiles.hpp"
#include "events/EventCollector.hpp"
#include "platform/AudioDevices.hpp"
#include "platform/Guarded.hpp"
#include "platform/MediaProbe.hpp"
#include "platform/MovieWriter.hpp"
#include "platform/ScreenCapture.hpp"
#include "platform/ShareableContent.hpp"
#include "platform/SystemInfo.hpp"
#include "sidecar/SidecarModel.hpp"

namespace quillory {

struct Platform;

class CaptureEngine final : public RecordingEngine {
 public:
  using Source = CaptureSource;
  using Output = CaptureOutput;

  static constexpr const char* writerQueueLabel = "dev.brevant.quillory.capture.writer";
  static constexpr const char* taskQueueLabel = "dev.brevant.quillory.capture.task";
  // Where a stopped stream is torn down (see retireStream and shutdown).
  static constexpr const char* teardownQueueLabel = "dev.brevant.quillory.capture.teardown";
  static constexpr const char* movieFileName = "recording.mov";
  static constexpr const char* partFileName = "recording.mov.part";
  static constexpr const char* sidecarFileName = "recording.sidecar.json";
  // How long a stop waits for the screen stream to confirm it has stopped.
  static constexpr Seconds streamStopBound{3.0};
  // How long shutdown() waits for a stopped stream's teardown (its capture thread's end)
  // before it leaves the teardown to end by itself: a capture thread that hangs must not
  // hold the owner, and one that ends within this goes before the owner's process exits.
  static constexpr Seconds streamTeardownBound{2.0};
  // Disk space held back from the start for the sidecar, so that a movie that fills the
  // disk still gets its sidecar. A click with its element and ancestors takes about 1 KB
  // of JSON, so this holds a few hundred events; a longer sidecar is still written when
  // the disk has room.
  static constexpr std::int64_t sidecarReserveBytes = 256 * 1024;

  // The event collector's, whose main queue (the timer of the stream's stop bound), clock
  // and queue factory the engine uses too, and the capture's.
  struct Dependencies : EventCollector::Dependencies {
    // Without any of these four the start fails: nothing can be recorded.
    std::shared_ptr<ShareableContent> shareableContent;
    std::shared_ptr<ScreenCapture> screenCapture;
    std::shared_ptr<MovieWriterFactory> movieWriters;
    std::shared_ptr<SystemInfo> systemInfo;
    std::shared_ptr<MediaProbe> mediaProbe;      // null: a stop cannot read the movie back
    std::shared_ptr<AudioDevices> audioDevices;  // null: no audio track
  };
  // Any thread. Creates the writer queue, the task queue and the event collector.
  static std::shared_ptr<CaptureEngine> create(Dependencies deps);
  static Dependencies dependencies(const Platform& platform);
  // Owner's thread. Shuts the engine down if its owner did not.
  ~CaptureEngine() override;
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  // Options; set them before start() from the owner's thread; read by the engine after.
  // Unique id of the microphone to record; absent: the default input.
  std::optional<std::string> microphoneID;
  // Record what the computer plays as a second audio track.
  bool includeSystemAudio = true;
  // Called on the writer queue with the stream's error when the screen stream stops by
  // itself outside a stop (e.g. the recorded window was closed), and with the writer's
  // error when the movie can no longer be written (e.g. the disk is full). It must not
  // block that queue; the owner answers by calling stop().
  std::function<void(const Error&)> onStreamStopped;
  void setMicrophoneID(std::optional<std::string> id) override { microphoneID = std::move(id); }
  void setIncludeSystemAudio(bool include) override { includeSystemAudio = include; }
  void setOnStreamStopped(std::function<void(const Error&)> callback) override {
    onStreamStopped = std::move(callback);
  }

  // Any thread; once per engine. Resolves the source, creates the recording folder, starts
  // the audio sources, the movie writer on "recording.mov.part", the collector and finally
  // the stream. The completion runs once on the task queue: success when the screen
  // captures; otherwise the first failure (what was created before it stays: the folder,
  // the partial file, a running session; the owner shuts the engine down). An audio
  // source that cannot record (no sound server, a microphone that cannot be opened) is
  // never a failure: the movie gets no track for it and the sidecar says so.
  void start(const Source& source, StartCompletion completion) override;

  // Any thread; once per recording, after start() succeeded. Stops the sources (the
  // stream within streamStopBound), finishes and renames the movie, writes the sidecar.
  // The completion runs once on the task queue. Every outcome except notRunning clears the
  // per-recording state first.
  void stop(StopCompletion completion) override;

  // Owner's thread, never on the engine's queues; once (later calls do nothing). In order:
  // lets the task queue finish the step under way and joins it; hands the stream to the
  // teardown queue; lets the writer queue finish the samples queued and joins it; waits
  // at most `teardownBound` for the teardown queue, and leaves it to end by itself after
  // that. Whatever the stream, the sessions or the main queue call later is dropped.
  void shutdown() override { shutdown(streamTeardownBound); }
  void shutdown(Seconds teardownBound);

  // Thread-safe. The recording folder while a recording is set up or running.
  std::optional<std::filesystem::path> folderURL() const override;
  // Thread-safe. The collector of this recording (the HUD reads its entry count).
  const std::shared_ptr<EventCollector>& collector() const { return collector_; }
  std::int64_t eventCount() const override;

  // One audio input device as the microphone listing reports it.
  struct Microphone {
    std::string id;          // the device's unique id (what the controller stores as its choice)
    std::string name;        // its localized name
    bool isDefault = false;  // a system default input exists and has this id
    bool operator==(const Microphone&) const = default;
  };
  // Blocking (a sound-server round trip on Linux); any thread; cannot fail. The input
  // devices in the order the system lists them; empty when there are none.
  static std::vector<Microphone> microphones(AudioDevices& devices);
  // {"microphones": [{"id", "name", "isDefault"}...], "selectedId": text or null}: the
  // listing and the stored choice as the editor receives them. Pure; any thread.
  static nlohmann::json microphonesDocument(const std::vector<Microphone>& microphones,
                                            const std::optional<std::string>& selectedID);

  // Everything the sidecar needs besides the collected entries.
  using SidecarInputs = capture::SidecarInputs;

 private:
  explicit CaptureEngine(Dependencies deps);

  // The start, in steps (task queue).
  void startResolving(Source source, Result<ShareableContentSnapshot> content, StartCompletion completion);
  void startWithPermission(bool micPermitted, StartCompletion completion);
  // A source whose size the stream learns only once it runs: the stream first, then the
  // writer at the size the stream reports.
  void startSizedByStream(bool micPermitted, StartCompletion completion);
  // The folder and the names of the movie in it.
  CaptureResult<void> openRecordingFolder();
  // A running writer with the inputs it takes.
  CaptureResult<void> startWriter(int width, int height, bool micPermitted);
  // The stream, made and wired to the engine, not yet capturing.
  CaptureResult<void> makeStream(int width, int height);
  void startCapture(StartCompletion completion);
  // Task queue. Drops the writer and the stream of a start cancelled by the person and
  // removes what it created.
  void discardCancelledStart();
  // Audio (task queue, before the writer starts). Each input is present only when the
  // writer takes it and its source records, so the movie has no track for a missing source.
  struct AudioInputs {
    std::shared_ptr<MovieWriterInput> systemAudio;
    std::shared_ptr<MovieWriterInput> microphone;
  };
  AudioInputs startAudioSources(MovieWriter& writer, bool micPermitted);
  bool startSystemAudio();
  bool startMicrophone();
  Result<std::filesystem::path> makeRecordingFolder();

  // Sample flow (writer queue).
  void didOutputVideoFrame(const VideoFrame& frame);
  void didOutputSystemAudio(const AudioBuffer& buffer);
  void didOutputMicrophoneAudio(const AudioBuffer& buffer);
  void streamDidStop(const Error& error);

  // The stop, in steps (task queue).
  struct FinishAnswer {
    bool finished = false;
    bool sessionStarted = false;
    std::optional<Error> failure;  // the stream's error, else the writer's
  };
  void stopAfterStream(std::vector<EventCollector::Entry> entries, MonoTime stopTime,
                       StopCompletion completion);
  void stopAfterFinish(FinishAnswer answer, std::vector<EventCollector::Entry> entries,
                       StopCompletion completion);
  // What a recording whose finish failed leaves, read before the per-recording state is
  // cleared (which closes the writer's file).
  struct Unfinished {
    std::optional<std::filesystem::path> folder, partURL, movieURL;
    std::optional<SidecarInputs> sidecar;  // absent: no frame was written
  };
  Unfinished unfinished(const FinishAnswer& answer) const;
  // Keeps the movie written so far under its name with the sidecar of what it holds, or,
  // when no frame was written, removes what this recording created.
  void keepWhatWasWritten(const Unfinished& left, const std::vector<EventCollector::Entry>& entries);
  Result<SidecarDocument> writeSidecar(const SidecarInputs& inputs,
                                       const std::vector<EventCollector::Entry>& entries,
                                       const std::filesystem::path& sidecarURL);
  // Writer queue: a writer that failed while recording ends the recording.
  void noticeWriterFailure();
  // Clears the per-recording state, on the writer queue, so a late sample sees either the
  // old state or the cleared one.
  void reset();
  // Writer queue. Drops the engine's reference to the stream on the teardown queue: the
  // stream's destruction joins its capture thread, and one given up on after the bound may
  // never end, so the stop does not wait for it; shutdown() does, bounded.
  void retireStream();

  // A callback for a caller outside the engine, on any thread: it runs `work` with the
  // call's arguments on `queue`. It holds the queue, not the engine; shutdown() stops the
  // queue before the engine can be freed, so a late call is dropped there.
  template <class Work>
  static auto hop(std::shared_ptr<SerialQueue> queue, Work work) {
    return [queue = std::move(queue), work = std::move(work)](auto&&... args) {
      queue->async(
          [work, ... args = std::forward<decltype(args)>(args)]() mutable { work(std::move(args)...); });
    };
  }

  Dependencies deps_;
  std::shared_ptr<SerialQueue> writerQueue_;
  std::shared_ptr<SerialQueue> taskQueue_;
  // Made with the first stream to retire, on the writer queue; read by shutdown() once the
  // writer queue has ended.
  std::shared_ptr<SerialQueue> teardownQueue_;
  std::shared_ptr<EventCollector> collector_;
  bool shutDown_ = false;  // owner's thread

  // Per-recording state. Written by the start on the task queue before the stream can
  // deliver anything (audio sessions deliver sooner, but their handlers read only
  // sessionStarted_ until the first frame; a stream sized by itself runs before the writer,
  // which is then set under the writer queue), then only on the writer queue (samples, stop
  // flag, reset); the stop reads it on the task queue between its hops to the writer queue.
  Source source_;
  std::optional<GlobalRect> captureRect_;
  std::shared_ptr<ScreenStream> stream_;
  std::shared_ptr<MovieWriter> writer_;
  std::shared_ptr<MovieWriterInput> videoInput_;
  std::shared_ptr<MovieWriterInput> appAudioInput_;
  std::shared_ptr<MovieWriterInput> micInput_;
  std::shared_ptr<AudioCaptureSession> micSession_;
  std::shared_ptr<AudioCaptureSession> systemAudioSession_;
  bool sessionStarted_ = false;
  // The newest picture of a stream that runs before the writer: it opens the movie.
  std::optional<VideoFrame> earlyFrame_;
  bool isStopping_ = false;
  bool writerFailureNoticed_ = false;
  // The first and the last video frame handed to the writer, and the movie's pixel size:
  // what is known of a movie that cannot be read back.
  MonoTime firstFrameTime_{};
  MonoTime lastFrameTime_{};
  int pixelWidth_ = 0;
  int pixelHeight_ = 0;
  // Task queue only: from the folder's creation to the stop.
  capture::SpaceReserve sidecarReserve_;
  std::optional<WallTime> firstFrameDate_;
  std::optional<ShareableDisplay> display_;
  double displayScale_ = 2.0;
  std::optional<Error> streamError_;
  std::optional<std::filesystem::path> movieURL_;
  std::optional<std::filesystem::path> partURL_;
  // Pending start: the filter and size resolved from the content.
  std::optional<capture::ResolvedSource> resolved_;

  // Also read by other threads (the bridge), so it comes with a lock of its own.
  Guarded<std::optional<std::filesystem::path>> folderURL_;
};

}  // namespace quillory
