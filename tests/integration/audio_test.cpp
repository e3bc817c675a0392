// PulseAudio devices and capture, in the virtual session: default sink "system_audio",
// default source "virtual_mic" (fed by playing into sink "mic_feed").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/SerialQueue.hpp"
#include "platform/linux/ffmpeg/FfmpegMovieWriter.hpp"
#include "platform/linux/pulse/PulseAudioDevices.hpp"
#include "platform/linux/pulse/PulseRecorder.hpp"
#include "platform/linux/pulse/SampleClock.hpp"

namespace quillory::lnx {
namespace {

using namespace std::chrono_literals;

// Plays a 3-second 660 Hz tone into a sink, in the background.
class Tone {
 public:
  Tone(const std::string& sink, int channels) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      std::string ch = std::to_string(channels);
      std::string command = "sox -q -n -r 48000 -c " + ch +
                            " -b 16 -e signed -t raw - synth 3 sine 660 vol 0.5 | " +
                            "pacat --playback --device=" + sink +
                            " --raw --format=s16le --rate=48000 --channels=" + ch + " --latency-msec=20";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Tone() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// A sound server of the test's own (one null sink, "lonely"), which the test may hang or
// kill; clients of this process reach it through PULSE_SERVER while it lives.
class PrivateServer {
 public:
  PrivateServer() {
    char pattern[] = "/tmp/quillory-pulse.XXXXXX";
    dir_ = mkdtemp(pattern);
    std::ofstream(dir_ / "pulse.pa")
        << "load-module module-native-protocol-unix socket=" << (dir_ / "native").string()
        << " auth-anonymous=1\nload-module module-null-sink sink_name=lonely rate=48000 channels=2\n";
    pid_ = fork();
    if (pid_ == 0) {
      // Off the session bus, where the session's own server holds the name.
      std::string command = "HOME=" + dir_.string() + " XDG_RUNTIME_DIR=" + dir_.string() +
                            " DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string() +
                            " exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false "
                            "--log-target=stderr --log-level=error -F " +
                            (dir_ / "pulse.pa").string() + " 2>/dev/null";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (const char* previous = getenv("PULSE_SERVER")) previous_ = previous;
    setenv("PULSE_SERVER", ("unix:" + (dir_ / "native").string()).c_str(), 1);
    for (int i = 0; i < 100 && system("pactl info >/dev/null 2>&1") != 0; ++i)
      std::this_thread::sleep_for(100ms);
  }
  ~PrivateServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    if (previous_)
      setenv("PULSE_SERVER", previous_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
    std::filesystem::remove_all(dir_);
  }
  void hang() { kill(pid_, SIGSTOP); }
  void die() { kill(pid_, SIGKILL); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::optional<std::string> previous_;
};

// Buffers as the engine sees them: delivered on a serial queue.
struct Collected {
  std::mutex mutex;  // guards buffers
  std::vector<AudioBuffer> buffers;
  void add(const AudioBuffer& b) {
    std::lock_guard lock(mutex);
    buffers.push_back(b);
  }
  std::vector<AudioBuffer> copy() {
    std::lock_guard lock(mutex);
    return buffers;
  }
};

float peak(const std::vector<AudioBuffer>& buffers) {
  float p = 0;
  for (const auto& b : buffers)
    for (float s : *b.samples) p = std::max(p, std::fabs(s));
  return p;
}

// Records `session` while a tone plays into `sink`; returns what arrived.
std::vector<AudioBuffer> recordTone(AudioCaptureSession& session, const std::string& sink, int channels,
                                    MonoTime* startedAt) {
  auto queue = std::make_shared<ThreadSerialQueue>("dev.brevant.quillory.test.audio");
  auto collected = std::make_shared<Collected>();
  EXPECT_TRUE(session.setOutput(queue, [collected](const AudioBuffer& b) { collected->add(b); }));
  *startedAt = SystemClock().monotonicNow();
  auto started = session.startRunning();
  EXPECT_TRUE(started.has_value()) << started.error().localizedDescription();
  {
    Tone tone(sink, channels);
    // Until the tone shows up, with a generous bound for a loaded machine.
    for (int i = 0; i < 100 && peak(collected->copy()) < 0.2f; ++i) std::this_thread::sleep_for(100ms);
    // Long enough for a few dozen buffers, so continuity is checked across many batches.
    std::this_thread::sleep_for(1s);
  }
  session.stopRunning();
  queue->sync([] {});
  auto after = collected->copy().size();
  std::this_thread::sleep_for(200ms);
  queue->sync([] {});
  EXPECT_EQ(collected->copy().size(), after) << "buffers arrived after stopRunning returned";
  return collected->copy();
}

// Buffers follow each other by sample count: each starts where the previous one ended, give
// or take the slow pull toward the system clock. That pull moves a buffer by a fiftieth of
// how far the sound server's reading lies off the count, and a reading more than 200 ms off,
// or readings a step off for a fifth of a second, start the count again, so a buffer moves
// by 4 ms at most (on a busy machine the first readings are that rough), well within what
// the movie writer takes as contiguous.
void expectStampedBySampleCount(const std::vector<AudioBuffer>& buffers, MonoTime startedAt) {
  ASSERT_GT(buffers.size(), 20u);
  // The first sample was captured around the start (latency is tens of milliseconds).
  EXPECT_LT(std::chrono::abs(buffers[0].presentationTime - startedAt), 3s);
  int contiguous = 0;
  for (size_t i = 1; i < buffers.size(); ++i) {
    const auto& a = buffers[i - 1];
    auto expected =
        a.presentationTime + std::chrono::nanoseconds(int64_t(a.frameCount()) * 1000000000 / 48000);
    EXPECT_GT(buffers[i].presentationTime, a.presentationTime) << "buffer " << i;
    if (std::chrono::abs(buffers[i].presentationTime - expected) <= 4100us) ++contiguous;
  }
  // Only lost buffers re-anchor the count (a few at most, and only on a busy machine) and
  // the server's latency settling once, about a second into a stream.
  EXPECT_GE(contiguous, int(buffers.size()) - 5);
}

// A sound device whose clock runs off the system's, read with the jitter a busy machine
// gives each reading: the time stamps follow the system clock (the video's) and stay
// contiguous, instead of sliding by the device's error over a long recording.
TEST(SampleClockTest, TimeStampsFollowTheSystemClockWhateverTheDevicesRate) {
  struct Case {
    const char* what;
    double ppm;  // how much faster the device's clock runs
  };
  for (const Case c : {Case{"exact", 0}, Case{"fast", 300}, Case{"slow", -300}}) {
    SCOPED_TRACE(c.what);
    SampleClock clock(48000);
    const double rate = 48000 * (1 + c.ppm / 1e6);  // samples a system second
    const std::int64_t frames = 1920;               // 40 ms a delivery
    std::int64_t captured = 0;
    double worst = 0, worstStep = 0;
    MonoTime previous{};
    std::uint32_t noise = 1;
    for (int i = 0; i < 25 * 600; ++i) {  // ten minutes
      const double trueStart = captured / rate, trueEnd = (captured + frames) / rate;
      noise = noise * 1664525u + 1013904223u;
      const double jitter = ((noise >> 8) % 6000) / 1e6 - 0.003;  // within 3 ms either way
      const MonoTime reading = MonoTime(static_cast<std::int64_t>((10 + trueEnd + jitter) * 1e9));
      const MonoTime t = clock.place(frames, reading);
      const double error = std::chrono::duration<double>(t).count() - 10 - trueStart;
      if (i > 25 * 5) worst = std::max(worst, std::abs(error));
      if (i > 0) {
        const double step = std::chrono::duration<double>(t - previous).count() - frames / 48000.0;
        worstStep = std::max(worstStep, std::abs(step));
      }
      previous = t;
      captured += frames;
    }
    EXPECT_LT(worst, 0.003) << "seconds off the system clock";
    EXPECT_LT(worstStep, 0.0005) << "seconds between one delivery and the next";
  }
}

// After samples were lost the count starts again from the reading, at once.
TEST(SampleClockTest, ALostStretchStartsTheCountAgain) {
  SampleClock clock(48000);
  EXPECT_EQ(clock.place(480, MonoTime(10ms)), MonoTime(0ms));
  EXPECT_EQ(clock.place(480, MonoTime(20ms)), MonoTime(10ms));
  EXPECT_EQ(clock.place(480, MonoTime(530ms), true), MonoTime(520ms));
  EXPECT_EQ(clock.place(480, MonoTime(1540ms)), MonoTime(1530ms)) << "a reading a second off the count";
}

// A stream's first latency readings may be a tenth of a second and more off until the
// server settles: a step that lasts is taken within a fifth of a second, one stray reading
// moves the count by a fiftieth of itself.
TEST(SampleClockTest, AStepThatLastsIsTakenAtOnceAndAStrayReadingIsNot) {
  SampleClock clock(48000);
  auto deliver = [&](int i, MonoTime late) { return clock.place(1920, MonoTime(40ms) * (i + 1) + late); };
  for (int i = 0; i < 25; ++i) EXPECT_EQ(deliver(i, 0ms), MonoTime(40ms) * i);
  EXPECT_EQ(deliver(25, 100ms), MonoTime(1000ms) + 2ms) << "one reading 100 ms late";
  for (int i = 26; i < 50; ++i) deliver(i, 0ms);
  MonoTime t{};
  for (int i = 50; i < 60; ++i) t = deliver(i, 170ms);
  EXPECT_EQ(t, MonoTime(40ms) * 59 + 170ms) << "a step of 170 ms, ten readings on";
}

TEST(AudioDevicesTest, MicrophonesAreTheSourcesThatAreNotMonitors) {
  PulseAudioDevices devices;
  auto mics = devices.microphones();
  ASSERT_FALSE(mics.empty());
  bool virtualMic = false;
  for (const auto& m : mics) {
    EXPECT_EQ(m.uniqueID.find(".monitor"), std::string::npos) << m.uniqueID;
    if (m.uniqueID == "virtual_mic") {
      virtualMic = true;
      EXPECT_EQ(m.localizedName, "Virtual_Microphone");
    }
  }
  EXPECT_TRUE(virtualMic);
  auto byDefault = devices.defaultMicrophone();
  ASSERT_TRUE(byDefault.has_value());
  EXPECT_EQ(byDefault->uniqueID, "virtual_mic");
  EXPECT_EQ(devices.microphone("virtual_mic"), byDefault);
  EXPECT_FALSE(devices.microphone("system_audio.monitor").has_value());
  EXPECT_EQ(devices.microphoneAuthorization(), MicrophoneAuthorization::authorized);

  auto missing = devices.makeMicrophoneSession({"no_such_source", "Gone"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().localizedDescription().find("Gone"), std::string::npos);
}

TEST(AudioDevicesTest, SystemAudioRecordsWhatTheDefaultSinkPlays) {
  auto session = PulseAudioDevices().makeSystemAudioSession();
  ASSERT_TRUE(session.has_value()) << session.error().localizedDescription();
  EXPECT_EQ((*session)->sampleRate(), 48000);
  EXPECT_EQ((*session)->channels(), 2);
  MonoTime startedAt{};
  auto buffers = recordTone(**session, "system_audio", 2, &startedAt);
  EXPECT_GT(peak(buffers), 0.2f);
  for (const auto& b : buffers) {
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.sampleRate, 48000);
  }
  expectStampedBySampleCount(buffers, startedAt);
}

TEST(AudioDevicesTest, MicrophoneSessionRecordsTheChosenSourceInMono) {
  PulseAudioDevices devices;
  auto mic = devices.microphone("virtual_mic");
  ASSERT_TRUE(mic.has_value());
  auto session = devices.makeMicrophoneSession(*mic);
  ASSERT_TRUE(session.has_value()) << session.error().localizedDescription();
  EXPECT_EQ((*session)->channels(), 1);
  MonoTime startedAt{};
  auto buffers = recordTone(**session, "mic_feed", 1, &startedAt);
  EXPECT_GT(peak(buffers), 0.2f);
  for (const auto& b : buffers) EXPECT_EQ(b.channels, 1);
  expectStampedBySampleCount(buffers, startedAt);
  // A session takes one receiver.
  EXPECT_FALSE((*session)->setOutput(std::make_shared<ThreadSerialQueue>("x"), [](const AudioBuffer&) {}));
}

// A server that dies or stops answering mid-recording holds up neither stop() nor a later
// start(), and nothing reaches the sink once stop() returned.
TEST(AudioDevicesTest, AServerThatDiesOrHangsHoldsNothingUp) {
  for (bool hangs : {false, true}) {
    SCOPED_TRACE(hangs ? "hung server" : "killed server");
    PrivateServer server;
    PulseRecorder recorder("lonely.monitor", 48000, 2, "Test");
    std::atomic<int> calls{0};
    auto started = recorder.start([&](std::shared_ptr<const std::vector<float>>, MonoTime) { ++calls; });
    ASSERT_TRUE(started.has_value()) << started.error().localizedDescription();
    for (int i = 0; i < 100 && calls == 0; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GT(calls, 0);
    hangs ? server.hang() : server.die();
    std::this_thread::sleep_for(300ms);
    auto stopped = std::async(std::launch::async, [&] { recorder.stop(); });
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    int after = calls;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, after);

    PulseRecorder late("lonely.monitor", 48000, 2, "Test");
    auto again = std::async(std::launch::async, [&] { return late.start([](auto, MonoTime) {}); });
    ASSERT_EQ(again.wait_for(20s), std::future_status::ready);
    auto result = again.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().localizedDescription().find("The sound server is not available"),
              std::string::npos)
        << result.error().localizedDescription();
  }
}

// Audio and video share one clock: a tone started at a known moment is heard at that
// moment of the movie (never before it; somewhat after, as the player starts and buffers).
TEST(AudioDevicesTest, SystemAudioLandsInTheMovieWhenItWasPlayed) {
  char pattern[] = "/tmp/quillory-audio.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path dir = pattern;
  auto path = dir / "recording.mov.part";
  auto writer = *FfmpegMovieWriterFactory().makeWriter(path, MovieFileType::quickTimeMovie);
  auto video = writer->makeVideoInput({320, 240, 60});
  auto audio = writer->makeAudioInput({48000, 2, 192000});
  for (auto& input : {video, audio}) {
    input->setExpectsMediaDataInRealTime(true);
    writer->addInput(input);
  }
  ASSERT_TRUE(writer->startWriting());
  auto queue = std::make_shared<ThreadSerialQueue>("dev.brevant.quillory.test.writer");
  auto session = *PulseAudioDevices().makeSystemAudioSession();
  ASSERT_TRUE(session->setOutput(queue, [audio](const AudioBuffer& b) {
    if (audio->isReadyForMoreMediaData()) audio->append(b);
  }));
  const MonoTime start = SystemClock().monotonicNow();
  writer->startSession(start);
  ASSERT_TRUE(session->startRunning().has_value());
  std::atomic<bool> filming{true};
  std::thread frames([&] {
    auto pixels =
        std::shared_ptr<const uint8_t>(new uint8_t[320 * 240 * 4](), std::default_delete<uint8_t[]>());
    while (filming) {
      VideoFrame f;
      f.status = 0;
      f.presentationTime = SystemClock().monotonicNow();
      f.width = 320;
      f.height = 240;
      f.bytesPerRow = 320 * 4;
      f.pixels = pixels;
      queue->async([video, f] {
        if (video->isReadyForMoreMediaData()) video->append(f);
      });
      std::this_thread::sleep_for(16ms);
    }
  });
  std::this_thread::sleep_for(1s);
  const MonoTime played = SystemClock().monotonicNow();
  {
    Tone tone("system_audio", 2);
    std::this_thread::sleep_for(2s);
  }
  session->stopRunning();
  filming = false;
  frames.join();
  queue->sync([] {});
  writer->endSession(SystemClock().monotonicNow());
  std::promise<void> done;
  writer->finishWriting([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_EQ(writer->status(), WriterStatus::completed);

  std::string raw;
  FILE* pipe =
      popen(("ffmpeg -nostdin -v error -i '" + path.string() + "' -map 0:a:0 -ac 1 -f f32le -").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) raw.append(buffer, n);
  pclose(pipe);
  const auto* samples = reinterpret_cast<const float*>(raw.data());
  size_t count = raw.size() / sizeof(float), onset = count;
  for (size_t i = 0; i < count && onset == count; ++i)
    if (std::fabs(samples[i]) > 0.1f) onset = i;
  ASSERT_LT(onset, count) << "the tone is missing";
  double heard = double(onset) / 48000;
  double launched = std::chrono::duration<double>(played - start).count();
  EXPECT_GE(heard, launched - 0.03);
  EXPECT_LE(heard, launched + 3.0);  // sh, sox and pacat start on a loaded machine
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillory::lnx
