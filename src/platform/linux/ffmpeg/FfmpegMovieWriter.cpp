#include "platform/linux/ffmpeg/FfmpegMovieWriter.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/Guarded.hpp"
#include "platform/Log.hpp"
#include "platform/linux/ffmpeg/MovieEncoder.hpp"
#include "platform/linux/ffmpeg/MovieFinish.hpp"
#include "platform/linux/ffmpeg/MovieRemux.hpp"

namespace quillory::lnx {

int usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string encoderPresetForCores(int cores) {
  // 1080p encode rates of x264 with tune=zerolatency (frames per second, this project's
  // machines): ultrafast ~290 on 8 threads and ~277 on 2; veryfast 169 and 84. The
  // capture itself and the X server need CPU too, so the encoder should use well under
  // half of the machine at 60 fps: veryfast does so from 6 cores on (60/169 of 8 cores,
  // about a third), while on 2 to 4 cores it would take 60/84 of the machine and frames
  // would be dropped. ultrafast costs a larger file (about twice the bit rate at the same
  // quality), which a screen recording can afford.
  return cores >= 6 ? "veryfast" : "ultrafast";
}

int encoderThreadsFor(int width, int height, int cores) {
  // x264 with zerolatency gives each thread a slice of the picture. Per frame every
  // thread is woken and joined and keeps buffers of its own, and a screen's picture is
  // mostly unchanged, so a slice's work is small: x264's own choice (one and a half
  // threads a core) spends more on that than it saves. A thread per half of a 1080p
  // picture (4080 macroblocks) keeps full-screen motion well above 60 frames a second
  // (bench_encoder): 2 for 1080p, 1 for 720p, 8 for 2160p. At most half the cores: the
  // capture, the X server and the writer's own thread need the others.
  const int macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
  const int wanted = std::max(1, (macroblocks + 4079) / 4080);
  return std::clamp(wanted, 1, std::max(1, cores / 2));
}

namespace {

using namespace std::chrono_literals;

// Video: a few frames (about 50 ms at 60 fps). Each queued frame holds a slot of the
// capture's buffer pool, so a deep queue would only move the drop there.
constexpr int kVideoQueueDepth = 3;
// Audio: about a second of 20 ms buffers; encoding audio is cheap, it only waits behind
// a video frame now and then.
constexpr int kAudioQueueDepth = 50;
// A fragment closes this much before the interval is up, so that what a killed recording
// keeps is never more than the interval behind.
constexpr auto kFragmentEarly = 100ms;
// A frame reaches the writer this long after it was captured, at most (usually a few ms):
// a frame still waiting for its successor at a fragment's end lasts until then.
constexpr auto kFrameLatency = 50ms;

struct Track {
  MediaType type = MediaType::video;
  VideoOutputSettings video;
  AudioOutputSettings audio;
  int capacity = 0;
  int audioIndex = -1;  // position among the movie's audio tracks
  std::atomic<int> queued{0};
  std::atomic<bool> realTime{false};
  std::atomic<bool> finished{false};
};

struct Job {
  enum Kind { video, audio, finish, abandon } kind = video;
  std::shared_ptr<Track> track;
  VideoFrame frame;
  AudioBuffer buffer;
};

// Shared by the writer, its inputs and the worker thread.
struct Core {
  std::filesystem::path path;
  std::atomic<WriterStatus> status{WriterStatus::unknown};

  struct State {
    std::deque<Job> jobs;
    std::optional<Error> error;
    std::optional<MonoTime> sessionStart;
    std::optional<MonoTime> sessionEnd;
    std::vector<std::shared_ptr<Track>> tracks;  // the inputs added
    std::chrono::nanoseconds fragmentInterval = 2s;
    std::function<void()> completion;
    bool finishing = false;
  };
  Guarded<State> state;
  std::condition_variable wake;  // a job was queued
  std::condition_variable room;  // a job was done

  void failWith(Error e) {
    state.with([&](State& s) {
      if (!s.error) s.error = std::move(e);
      status = WriterStatus::failed;
    });
  }

  // Queues a sample job if the track has room (or, for a non-real-time input, once it has).
  bool enqueue(Job job) {
    auto& t = *job.track;
    auto s = state.lock();
    if (!t.realTime)
      s.wait(room, [&](const State& now) {
        return t.queued < t.capacity || status != WriterStatus::writing || now.finishing;
      });
    if (status != WriterStatus::writing || s->finishing || t.finished || t.queued >= t.capacity) return false;
    if (!s->sessionStart) return false;
    ++t.queued;
    s->jobs.push_back(std::move(job));
    wake.notify_one();
    return true;
  }
};

// Interleaved samples of `b` with the channel count of `channels`: mono is copied to both
// sides, more channels are averaged into one.
std::vector<float> matchChannels(const AudioBuffer& b, int channels) {
  size_t frames = b.frameCount();
  std::vector<float> out(frames * channels);
  const auto& in = *b.samples;
  for (size_t i = 0; i < frames; ++i) {
    float mix = 0;
    for (int c = 0; c < b.channels; ++c) mix += in[i * b.channels + c];
    mix /= static_cast<float>(b.channels);
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] = c < b.channels && channels > 1 ? in[i * b.channels + c] : mix;
  }
  return out;
}

// A fragmented movie is a good movie too: when it cannot be made a regular one, it stays.
void finishAsRegularMovie(const std::string& path) {
  auto inPlace = finishInPlace(path);
  if (inPlace) return;
  // A movie whose fragments this reader does not follow (none of ours) is rewritten whole.
  log::debug(log::domain::ffmpeg, "Rewriting %s: %s", path.c_str(), inPlace.error().message.c_str());
  if (auto rewritten = rewriteAsRegularMovie(path); !rewritten)
    log::warning(log::domain::ffmpeg, "%s stays fragmented: %s", path.c_str(),
                 rewritten.error().message.c_str());
}

// The writer's own thread: writes the queued samples in order, closes fragments as they
// fall due and finishes the movie.
class Worker {
 public:
  Worker(std::shared_ptr<Core> core, std::unique_ptr<MovieEncoder> encoder)
      : core_(std::move(core)), encoder_(std::move(encoder)) {}

  void run() {
    for (;;) {
      std::optional<Job> job = nextJob();
      bool writing = core_->status == WriterStatus::writing;
      if (job && job->kind == Job::video) {
        if (writing) writeVideo(job->frame);
      } else if (job && job->kind == Job::audio) {
        if (writing) writeAudio(*job);
      } else if (job) {
        return finish(job->kind);
      }
      if (job && (job->kind == Job::video || job->kind == Job::audio)) {
        job->track->queued--;
        job.reset();  // gives the frame back to the capture's pool now
        core_->room.notify_all();
      }
      if (core_->status != WriterStatus::writing) continue;
      cutFragmentWhenDue();
    }
  }

 private:
  void check(Result<void> r) {
    if (!r && core_->status == WriterStatus::writing) core_->failWith(r.error());
  }

  std::optional<Job> nextJob() {
    std::optional<Job> job;
    auto s = core_->state.lock();
    fragmentInterval_ = s->fragmentInterval;
    // Asleep until a sample comes or the next fragment is due by the clock: an idle
    // screen sends a frame a second, and the worker has nothing else to look at. A
    // writer that failed cuts no more fragments: then only a job wakes it.
    auto hasJob = [](const Core::State& now) { return !now.jobs.empty(); };
    if (core_->status == WriterStatus::writing)
      s.waitUntil(core_->wake, lastCutWall_ + fragmentInterval_ - kFragmentEarly, hasJob);
    else
      s.wait(core_->wake, hasJob);
    if (!s->jobs.empty()) {
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    if (s->sessionStart) {
      start_ = *s->sessionStart;
      started_ = true;
    }
    return job;
  }

  void writeVideo(VideoFrame& f) {
    // The capture's buffer goes back once converted, while x264 still works on the picture.
    auto letGo = [&f] {
      f.pixels.reset();
      f.nativeHandle.reset();
    };
    check(encoder_->appendVideo(f.pixels.get(), f.width, f.height, f.bytesPerRow, f.presentationTime - start_,
                                f.contentId, f.changedRows, letGo));
  }

  void writeAudio(const Job& job) {
    const auto& b = job.buffer;
    int channels = job.track->audio.channels;
    if (b.channels == channels) {
      check(encoder_->appendAudio(job.track->audioIndex, b.samples->data(), static_cast<int>(b.frameCount()),
                                  b.presentationTime - start_));
    } else {
      auto matched = matchChannels(b, channels);
      check(encoder_->appendAudio(job.track->audioIndex, matched.data(), static_cast<int>(b.frameCount()),
                                  b.presentationTime - start_));
    }
  }

  // A finish or an abandon: everything queued before has been written.
  void finish(Job::Kind kind) {
    std::optional<MonoTime> begin, end;
    std::function<void()> completion;
    core_->state.with([&](Core::State& s) {
      begin = s.sessionStart;
      end = s.sessionEnd;
      completion = std::move(s.completion);
    });
    // The end the caller gave, when the session began and it lies after the start.
    auto endTime = begin && end && *end > *begin ? *end - *begin : encoder_->newestTime();
    auto finished = encoder_->finish(endTime);
    encoder_.reset();
    if (kind == Job::abandon) return;
    if (!finished) {
      core_->failWith(finished.error());
    } else if (core_->status == WriterStatus::writing) {
      finishAsRegularMovie(core_->path.string());
      core_->status = WriterStatus::completed;
    }
    core_->room.notify_all();
    if (completion) completion();
  }

  void cutFragmentWhenDue() {
    // Fragments close by the clock (also while no sample arrives), or by movie time when
    // samples come faster than real time.
    auto now = std::chrono::steady_clock::now();
    bool byClock = now - lastCutWall_ >= fragmentInterval_ - kFragmentEarly;
    if (byClock || encoder_->newestTime() - lastCutMedia_ >= fragmentInterval_) {
      std::optional<MonoTime> heldUntil;
      if (byClock && started_) heldUntil = SystemClock().monotonicNow() - start_ - kFrameLatency;
      check(encoder_->cutFragment(heldUntil));
      lastCutWall_ = now;
      lastCutMedia_ = encoder_->newestTime();
    }
  }

  std::shared_ptr<Core> core_;
  std::unique_ptr<MovieEncoder> encoder_;
  std::chrono::steady_clock::time_point lastCutWall_ = std::chrono::steady_clock::now();
  MonoTime lastCutMedia_{};
  MonoTime start_{};
  bool started_ = false;
  std::chrono::nanoseconds fragmentInterval_{};  // the writer's, as of the last job taken
};

void runWorker(std::shared_ptr<Core> core, std::unique_ptr<MovieEncoder> encoder) {
  Worker(std::move(core), std::move(encoder)).run();
}

class FfmpegInput;

class FfmpegMovieWriter final : public MovieWriter {
 public:
  explicit FfmpegMovieWriter(std::filesystem::path path) : core_(std::make_shared<Core>()) {
    core_->path = std::move(path);
  }
  ~FfmpegMovieWriter() override;

  void setMovieFragmentInterval(std::chrono::nanoseconds interval) override {
    core_->state.with([&](Core::State& s) {
      if (interval > 0ns) s.fragmentInterval = interval;
    });
  }
  std::shared_ptr<MovieWriterInput> makeVideoInput(const VideoOutputSettings& settings) override;
  std::shared_ptr<MovieWriterInput> makeAudioInput(const AudioOutputSettings& settings) override;
  bool canAddInput(const std::shared_ptr<MovieWriterInput>& input) const override;
  void addInput(std::shared_ptr<MovieWriterInput> input) override;
  bool startWriting() override;
  void startSession(MonoTime sourceTime) override {
    core_->state.with([&](Core::State& s) {
      if (!s.sessionStart) s.sessionStart = sourceTime;
    });
  }
  void endSession(MonoTime sourceTime) override {
    core_->state.with([&](Core::State& s) { s.sessionEnd = sourceTime; });
  }
  void finishWriting(std::function<void()> completion) override;
  WriterStatus status() const override { return core_->status; }
  std::optional<Error> error() const override {
    return core_->state.with([](const Core::State& s) { return s.error; });
  }

 private:
  bool canAdd(const Core::State& state, const std::shared_ptr<MovieWriterInput>& input) const;
  std::shared_ptr<MovieWriterInput> makeInput(std::shared_ptr<Track> track);
  std::shared_ptr<Core> core_;
  std::thread worker_;
  Guarded<std::vector<std::shared_ptr<MovieWriterInput>>> made_;
};

class FfmpegInput final : public MovieWriterInput {
 public:
  FfmpegInput(std::shared_ptr<Core> core, std::shared_ptr<Track> track)
      : core_(std::move(core)), track_(std::move(track)) {}
  MediaType mediaType() const override { return track_->type; }
  void setExpectsMediaDataInRealTime(bool realTime) override { track_->realTime = realTime; }
  bool isReadyForMoreMediaData() const override {
    return core_->status == WriterStatus::writing && !track_->finished && track_->queued < track_->capacity;
  }
  bool append(const VideoFrame& frame) override {
    if (track_->type != MediaType::video || !frame.isValid || !frame.pixels || frame.width <= 0 ||
        frame.height <= 0 || frame.bytesPerRow < frame.width * 4)
      return false;
    if (!core_->state.with([&](const Core::State& s) {
          return s.sessionStart && frame.presentationTime >= *s.sessionStart;
        }))
      return false;
    return core_->enqueue(Job{Job::video, track_, frame, {}});
  }
  bool append(const AudioBuffer& buffer) override {
    if (track_->type != MediaType::audio || !buffer.isValid || !buffer.samples || buffer.channels <= 0 ||
        buffer.sampleRate != track_->audio.sampleRate || buffer.frameCount() == 0)
      return false;
    // A buffer that reaches past the start keeps its later part (the encoder cuts it).
    auto length = std::chrono::nanoseconds(int64_t(buffer.frameCount()) * 1000000000 / buffer.sampleRate);
    if (!core_->state.with([&](const Core::State& s) {
          return s.sessionStart && buffer.presentationTime + length > *s.sessionStart;
        }))
      return false;
    return core_->enqueue(Job{Job::audio, track_, {}, buffer});
  }
  void markAsFinished() override { track_->finished = true; }

  const Core* owner() const { return core_.get(); }
  const std::shared_ptr<Track>& track() const { return track_; }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<Track> track_;
};

FfmpegMovieWriter::~FfmpegMovieWriter() {
  if (!worker_.joinable()) return;
  core_->state.with([&](Core::State& s) {
    if (!s.finishing) {
      // Released without a finish (a start that failed late): close the fragmented file
      // as it is, so what was recorded stays playable.
      s.finishing = true;
      s.jobs.push_back(Job{Job::abandon, nullptr, {}, {}});
      core_->wake.notify_one();
    }
  });
  core_->room.notify_all();
  if (worker_.get_id() == std::this_thread::get_id())
    worker_.detach();  // released from the completion; the worker ends right after it
  else
    worker_.join();
}

std::shared_ptr<MovieWriterInput> FfmpegMovieWriter::makeInput(std::shared_ptr<Track> track) {
  auto input = std::make_shared<FfmpegInput>(core_, std::move(track));
  made_.with([&](auto& made) { made.push_back(input); });
  return input;
}

std::shared_ptr<MovieWriterInput> FfmpegMovieWriter::makeVideoInput(const VideoOutputSettings& settings) {
  auto track = std::make_shared<Track>();
  track->type = MediaType::video;
  track->video = settings;
  track->capacity = kVideoQueueDepth;
  return makeInput(std::move(track));
}

std::shared_ptr<MovieWriterInput> FfmpegMovieWriter::makeAudioInput(const AudioOutputSettings& settings) {
  auto track = std::make_shared<Track>();
  track->type = MediaType::audio;
  track->audio = settings;
  track->capacity = kAudioQueueDepth;
  return makeInput(std::move(track));
}

bool FfmpegMovieWriter::canAdd(const Core::State& state,
                               const std::shared_ptr<MovieWriterInput>& input) const {
  auto* ours = dynamic_cast<FfmpegInput*>(input.get());
  if (!ours || ours->owner() != core_.get() || core_->status != WriterStatus::unknown) return false;
  if (std::ranges::find(state.tracks, ours->track()) != state.tracks.end()) return false;  // added before
  const auto& t = *ours->track();
  if (t.type == MediaType::video) {
    for (const auto& other : state.tracks)
      if (other->type == MediaType::video) return false;  // one video track
    return t.video.width > 0 && t.video.height > 0 && t.video.width % 2 == 0 && t.video.height % 2 == 0;
  }
  return t.audio.sampleRate == kAudioSampleRate && (t.audio.channels == 1 || t.audio.channels == 2) &&
         t.audio.bitRate > 0;
}

bool FfmpegMovieWriter::canAddInput(const std::shared_ptr<MovieWriterInput>& input) const {
  return core_->state.with([&](const Core::State& s) { return canAdd(s, input); });
}

void FfmpegMovieWriter::addInput(std::shared_ptr<MovieWriterInput> input) {
  core_->state.with([&](Core::State& s) {
    if (canAdd(s, input)) s.tracks.push_back(static_cast<FfmpegInput*>(input.get())->track());
  });
}

bool FfmpegMovieWriter::startWriting() {
  MovieEncoderSettings settings;
  bool startable = core_->state.with([&](Core::State& s) {
    if (core_->status != WriterStatus::unknown) return false;
    const Track* video = nullptr;
    for (auto& t : s.tracks) {
      if (t->type == MediaType::video) {
        video = t.get();
      } else {
        t->audioIndex = static_cast<int>(settings.audioTracks.size());
        settings.audioTracks.push_back({t->audio.channels, t->audio.bitRate});
      }
    }
    if (!video) {
      s.error = Error("The movie has no video track.");
      core_->status = WriterStatus::failed;
      return false;
    }
    settings.width = video->video.width;
    settings.height = video->video.height;
    settings.nominalFrameRate = std::max(1, static_cast<int>(std::lround(video->video.nominalFrameRate)));
    // Fragments begin at key frames, so key frames come at the fragment interval.
    settings.keyFrameInterval = s.fragmentInterval;
    return true;
  });
  if (!startable) return false;
  const int cores = usableCores();
  settings.preset = encoderPresetForCores(cores);
  settings.encoderThreads = encoderThreadsFor(settings.width, settings.height, cores);
  auto encoder = MovieEncoder::create(core_->path.string(), settings);
  if (!encoder) {
    core_->failWith(encoder.error());
    return false;
  }
  core_->status = WriterStatus::writing;
  worker_ = std::thread(runWorker, core_, std::move(*encoder));
  pthread_setname_np(worker_.native_handle(), "movie-encoder");
  return true;
}

void FfmpegMovieWriter::finishWriting(std::function<void()> completion) {
  bool queued = core_->state.with([&](Core::State& s) {
    for (auto& t : s.tracks) t->finished = true;
    if (s.finishing || !worker_.joinable()) {
      if (core_->status == WriterStatus::unknown) {
        core_->status = WriterStatus::failed;
        s.error = Error("The movie was never started.");
      }
      return false;
    }
    s.finishing = true;
    s.completion = std::move(completion);
    s.jobs.push_back(Job{Job::finish, nullptr, {}, {}});
    core_->wake.notify_one();
    return true;
  });
  if (!queued) {
    // Never started, or already finishing: nothing more will happen, answer now (off the
    // caller's queue).
    if (completion) std::thread(std::move(completion)).detach();
    return;
  }
  core_->room.notify_all();
}

}  // namespace

FfmpegMovieWriterFactory::FfmpegMovieWriterFactory() { av_log_set_level(AV_LOG_ERROR); }

Result<std::shared_ptr<MovieWriter>> FfmpegMovieWriterFactory::makeWriter(const std::filesystem::path& path,
                                                                          MovieFileType) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec) || std::filesystem::is_symlink(path, ec))
    return fail("A file already exists at " + path.string() + ".");
  auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(folder, ec))
    return fail("The folder " + folder.string() + " does not exist.");
  return std::make_shared<FfmpegMovieWriter>(path);
}

}  // namespace quillory::lnx
