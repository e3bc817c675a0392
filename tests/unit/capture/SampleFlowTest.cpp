// What reaches the movie and what is dropped.
#include "EngineFixture.hpp"

namespace quillory::testing {
namespace {

// Starts a capture in SetUp, so every test begins with a running engine, its last stream and
// writer, and the first system and microphone audio sessions.
class SampleFlow : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    startOK();
  }
  fakes::FakeAudioSession& system() { return *fx.audio->systemSessions.at(0); }
  fakes::FakeAudioSession& mic() { return *fx.audio->micSessions.at(0); }
  std::vector<MonoTime>& video() { return writer().input(MediaType::video)->appended; }
  // The microphone writes to the writer's audio input 1 and system audio to audio input 2.
  std::vector<MonoTime>& systemAudio() { return writer().input(MediaType::audio, 2)->appended; }
  std::vector<MonoTime>& micAudio() { return writer().input(MediaType::audio, 1)->appended; }
  // Only the status differs from a complete frame, so the status alone decides whether the frame
  // counts, and nullopt stands for a frame with no status at all.
  void statusFrame(std::optional<std::int64_t> status, double seconds) {
    VideoFrame f = fakes::FakeScreenStream::completeFrame(at(seconds));
    f.status = status;
    stream().deliver(f);
  }
};

// Audio at 0.5 s and every frame that is not a complete, valid one are dropped without starting
// the writer's session. The first complete frame, at 1.0 s, sets the session start to its own
// time.
TEST_F(SampleFlow, OnlyACompleteFrameStartsTheTimeline) {
  system().deliver(at(0.5));
  mic().deliver(at(0.5));
  for (auto s : {FrameStatus::idle, FrameStatus::blank, FrameStatus::suspended, FrameStatus::started,
                 FrameStatus::stopped})
    statusFrame(static_cast<std::int64_t>(s), 0.6);
  statusFrame(std::nullopt, 0.7);  // no frame information at all
  statusFrame(42, 0.8);            // a status this system does not know
  VideoFrame invalid = fakes::FakeScreenStream::completeFrame(at(0.9));
  invalid.isValid = false;
  stream().deliver(invalid);
  EXPECT_EQ(writer().sessionStart, std::nullopt);
  EXPECT_TRUE(video().empty());
  EXPECT_TRUE(systemAudio().empty());
  EXPECT_TRUE(micAudio().empty());

  frame(1.0);
  EXPECT_EQ(writer().sessionStart, at(1.0));
  system().deliver(at(1.01));
  mic().deliver(at(1.02));
  // An idle frame after the start is still not appended, so video holds only 1.0 and 1.05.
  statusFrame(static_cast<std::int64_t>(FrameStatus::idle), 1.03);
  frame(1.05);
  EXPECT_EQ(video(), (std::vector{at(1.0), at(1.05)}));
  EXPECT_EQ(systemAudio(), std::vector{at(1.01)});
  EXPECT_EQ(micAudio(), std::vector{at(1.02)});
  EXPECT_EQ(writer().sessionStart, at(1.0));  // started once
}

// A sample whose writer input is not ready is lost, not queued. Video keeps 1.0 and 1.2 but not
// 1.1, and system audio keeps 1.1 (its input was ready) and 1.3 but not 1.2.
TEST_F(SampleFlow, SamplesForABusyInputAreDroppedNotRetried) {
  frame(1.0);
  auto* v = writer().input(MediaType::video);
  v->ready = false;
  frame(1.1);
  system().deliver(at(1.1));
  v->ready = true;
  frame(1.2);
  writer().input(MediaType::audio, 2)->ready = false;
  system().deliver(at(1.2));
  writer().input(MediaType::audio, 2)->ready = true;
  system().deliver(at(1.3));
  EXPECT_EQ(video(), (std::vector{at(1.0), at(1.2)}));
  EXPECT_EQ(systemAudio(), (std::vector{at(1.1), at(1.3)}));
}

TEST_F(SampleFlow, NothingIsWrittenOnceAStopHasBegun) {
  fx.capture->last()->neverConfirmStop = true;  // the stop waits 3 s: samples still arrive
  frame(1.0);
  beginStop();
  ASSERT_FALSE(stopped);
  frame(1.1);
  system().deliver(at(1.1));
  mic().deliver(at(1.1));
  EXPECT_EQ(video(), std::vector{at(1.0)});
  EXPECT_TRUE(systemAudio().empty());
  EXPECT_TRUE(micAudio().empty());
  // Beginning a stop has already stopped both audio sessions.
  EXPECT_FALSE(mic().running);
  EXPECT_FALSE(system().running);
  // Advancing past the 3 s wait lets the stop finish, and it succeeds because a frame was written.
  fx.core.mainQueue->advance(3100ms);
  ASSERT_TRUE(stopped && *stopped);
  // A late frame from the stream that was given up on meets a cleared engine.
  EXPECT_TRUE(stream().deliver(fakes::FakeScreenStream::completeFrame(at(5))));
  // The late frame is not appended, so the movie still ends at the frame from 1.0 s.
  EXPECT_EQ(video(), std::vector{at(1.0)});
}

// When the stream ends on its own during recording, onStreamStopped receives the error's text
// once.
TEST_F(SampleFlow, StreamStoppingByItselfAsksTheOwnerToStopOnlyOutsideAStop) {
  std::vector<std::string> told;
  engine->onStreamStopped = [&](const Error& e) { told.push_back(e.localizedDescription()); };
  frame(1.0);
  stream().stopByItself(Error("The recorded window was closed."));
  EXPECT_EQ(told, std::vector<std::string>{"The recorded window was closed."});

  // The later stop still finishes the movie: a normal result, the error is not reported.
  auto& r = stop();
  ASSERT_TRUE(r.has_value()) << r.error().localizedDescription();
}

// A stream error that arrives while a stop is under way does not reach onStreamStopped. With no
// frame written, the stop fails and the error text appears after the prefix "Could not write the
// recording: ".
TEST_F(SampleFlow, StreamErrorDuringAStopIsOnlyRecorded) {
  int told = 0;
  engine->onStreamStopped = [&](const Error&) { ++told; };
  fx.capture->last()->neverConfirmStop = true;
  beginStop();  // no frame written: the error becomes the stop's result
  stream().stopByItself(Error("X connection broken"));
  EXPECT_EQ(told, 0);
  // After 3.1 s the stop gives up waiting for the stream and answers.
  fx.core.mainQueue->advance(3100ms);
  ASSERT_TRUE(stopped && !*stopped);
  EXPECT_EQ(stopped->error().localizedDescription(), "Could not write the recording: X connection broken");
}

}  // namespace
}  // namespace quillory::testing
