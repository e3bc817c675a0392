// How a recording ends: every outcome with the files it leaves, and the bounded wait.
#include <future>

#include "EngineFixture.hpp"
#include "capture/RunOrGiveUp.hpp"
#include "recorder/RecorderController.hpp"
#include "recorder/RecordingEngine.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory::testing {
namespace {

using Files = std::set<std::string>;

TEST_F(EngineTest, NormalStopLeavesMovieAndSidecar) {
  startOK(CaptureEngine::Source::window(11));
  frame(1.0);
  fx.core.clock->advance(2s);
  frame(3.0);
  auto f = *folder();
  auto& r = stop();
  ASSERT_TRUE(r.has_value()) << r.error().localizedDescription();
  EXPECT_EQ(r->folderURL, f);
  EXPECT_EQ(r->movieURL, f / "recording.mov");
  EXPECT_EQ(r->sidecarURL, f / "recording.sidecar.json");
  EXPECT_EQ(r->durationMs, 4000.0);
  EXPECT_EQ(r->eventCount, 0);
  EXPECT_EQ(filesInFolder(), (Files{"recording.mov", "recording.sidecar.json"}));

  // The movie ends when the user stopped; every track was closed.
  EXPECT_EQ(writer().sessionEnd, at(2.0));
  for (auto& i : writer().inputs) EXPECT_TRUE(i->finished);
  std::ifstream in(r->sidecarURL);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto doc = SidecarJson::decode(bytes);
  ASSERT_TRUE(doc) << doc.error().localizedDescription();
  EXPECT_EQ(doc->media.captureRect, (GlobalRect{100, 100, 400, 300}));
  EXPECT_TRUE(doc->media.hasSystemAudio);
  EXPECT_TRUE(doc->media.hasMicrophone);
  EXPECT_EQ(doc->displays.at(0).scaleFactor, 2.0);

  // Everything per recording is cleared; the engine is no longer running.
  EXPECT_EQ(engine->folderURL(), std::nullopt);
  stopped.reset();
  EXPECT_EQ(stopError(), "No recording is in progress.");
}

// Each knob leads to one row of the outcome table.
TEST(StopOutcomes, EveryOutcomeWithTheFilesItLeaves) {
  struct Case {
    const char* name;
    bool writeFrame;
    std::function<void(fakes::FakeCapturePlatform&, const std::filesystem::path& folder)> arrange;
    std::string result;          // prefix of the error text; empty: success
    std::optional<Files> files;  // none: the folder is gone
    std::function<void(const std::filesystem::path& folder)> check = nullptr;
  };
  auto failFinish = [](auto& f, auto&) { f.writers->last()->finishError = Error("disk full"); };
  // A link another process puts into the folder while recording, pointing out of it at a
  // file of someone else's or at a name where nothing is: that target stays as it was.
  auto linkTarget = [](const std::filesystem::path& folder, bool dangling) {
    return folder.parent_path().parent_path() / (dangling ? "nothing-here" : "someone-else's.txt");
  };
  auto plantLink = [&](const char* name, bool dangling) {
    return [=](auto&, const std::filesystem::path& dir) {
      if (!dangling) std::ofstream(linkTarget(dir, false)) << "someone else's";
      std::filesystem::create_symlink(linkTarget(dir, dangling), dir / name);
    };
  };
  auto targetUntouched = [&](bool dangling) {
    return [=](const std::filesystem::path& dir) {
      auto target = linkTarget(dir, dangling);
      std::ifstream in(target);
      if (dangling)
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
      else
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "someone else's");
    };
  };
  auto sidecarWrittenAndTargetUntouched = [&](bool dangling) {
    return [=](const std::filesystem::path& dir) {
      targetUntouched(dangling)(dir);
      std::ifstream in(dir / "recording.sidecar.json");
      EXPECT_TRUE(SidecarJson::decode(std::string((std::istreambuf_iterator<char>(in)), {})));
    };
  };
  const std::vector<Case> cases{
      {"finished", true, [](auto&, auto&) {}, "", Files{"recording.mov", "recording.sidecar.json"}},
      {"move fails", true, [](auto&, auto& dir) { std::ofstream(dir / "recording.mov") << "someone else's"; },
       "Could not write the recording: Could not move", Files{"recording.mov", "recording.mov.part"}},
      {"probe fails", true, [](auto& f, auto&) { f.probe->failure = Error("moov atom not found"); },
       "moov atom not found", Files{"recording.mov"}},
      {"sidecar cannot be written", true,
       [](auto&, auto& dir) { std::filesystem::create_directory(dir / "recording.sidecar.json"); },
       "Could not write", Files{"recording.mov", "recording.sidecar.json"}},
      {"finish fails after frames", true, failFinish, "Could not write the recording: disk full",
       Files{"recording.mov", "recording.sidecar.json"}},
      {"finish fails, stream error first", true,
       [&](auto& f, auto& dir) {
         failFinish(f, dir);
         f.capture->last()->stopByItself(Error("The recorded window was closed."));
       },
       "Could not write the recording: The recorded window was closed.",
       Files{"recording.mov", "recording.sidecar.json"}},
      {"finish fails, the movie does not read back", true,
       [&](auto& f, auto& dir) {
         failFinish(f, dir);
         f.probe->failure = Error("Invalid data found when processing input");
       },
       "Could not write the recording: disk full", Files{"recording.mov", "recording.sidecar.json"}},
      {"a link at the sidecar's name", true, plantLink("recording.sidecar.json", false), "Could not write",
       Files{"recording.mov", "recording.sidecar.json"}, targetUntouched(false)},
      {"a dangling link at the sidecar's name", true, plantLink("recording.sidecar.json", true),
       "Could not write", Files{"recording.mov", "recording.sidecar.json"}, targetUntouched(true)},
      {"a link at the sidecar's temporary name", true, plantLink(".recording.sidecar.json.new", false), "",
       Files{"recording.mov", "recording.sidecar.json", ".recording.sidecar.json.new"},
       sidecarWrittenAndTargetUntouched(false)},
      {"a dangling link at the sidecar's temporary name", true,
       plantLink(".recording.sidecar.json.new", true), "",
       Files{"recording.mov", "recording.sidecar.json", ".recording.sidecar.json.new"},
       sidecarWrittenAndTargetUntouched(true)},
      {"finish fails, a link at the sidecar's name", true,
       [&](auto& f, auto& dir) {
         failFinish(f, dir);
         plantLink("recording.sidecar.json", false)(f, dir);
       },
       "Could not write the recording: disk full", Files{"recording.mov", "recording.sidecar.json"},
       targetUntouched(false)},
      {"no complete frame", false, [](auto&, auto&) {}, "The recording contained no video frames.",
       std::nullopt},
      {"no frame, a file of someone else's in the folder", false,
       [](auto&, auto& dir) { std::ofstream(dir / "notes.txt") << "not the recorder's"; },
       "The recording contained no video frames.", Files{"notes.txt"}},
      {"no frame, writer error", false,
       [](auto& f, auto&) {
         f.writers->last()->state = WriterStatus::failed;
         f.writers->last()->failure = Error("encoder died");
       },
       "Could not write the recording: encoder died", std::nullopt},
      {"no frame, stream error", false,
       [](auto& f, auto&) { f.capture->last()->stopByItself(Error("X connection broken")); },
       "Could not write the recording: X connection broken", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeCapturePlatform f;
    f.useStandardScreen();
    auto e = CaptureEngine::create(f.dependencies());
    std::optional<CaptureResult<void>> started;
    e->start(CaptureEngine::Source::mainDisplay(), [&](auto r) { started = std::move(r); });
    ASSERT_TRUE(started && *started);
    auto dir = *e->folderURL();
    auto idle = VideoFrame::withStatus(FrameStatus::idle);
    f.capture->last()->deliver(c.writeFrame ? fakes::FakeScreenStream::completeFrame(MonoTime(1)) : idle);
    c.arrange(f, dir);
    std::optional<CaptureResult<CaptureEngine::Output>> r;
    e->stop([&](auto x) { r = std::move(x); });
    ASSERT_TRUE(r);
    if (c.result.empty()) {
      EXPECT_TRUE(r->has_value()) << r->error().localizedDescription();
    } else {
      ASSERT_FALSE(r->has_value());
      EXPECT_TRUE(r->error().localizedDescription().starts_with(c.result))
          << r->error().localizedDescription();
    }
    if (!c.files) {
      EXPECT_FALSE(std::filesystem::exists(dir));
    } else {
      Files names;
      for (auto& x : std::filesystem::directory_iterator(dir)) names.insert(x.path().filename().string());
      EXPECT_EQ(names, *c.files);
    }
    if (c.check) c.check(dir);
    EXPECT_EQ(e->folderURL(), std::nullopt);
  }
}

TEST_F(EngineTest, WriterThatFailsWhileRecordingEndsItAndKeepsTheMovieWithItsSidecar) {
  std::vector<std::string> told;
  engine->onStreamStopped = [&](const Error& e) { told.push_back(e.localizedDescription()); };
  startOK();
  frame(1.0);
  frame(1.5);
  const std::string full = "Writing a movie fragment failed: No space left on device";
  writer().state = WriterStatus::failed;
  writer().failure = Error(full);
  frame(2.0);
  frame(2.5);
  // Told once, like a stream that ended: the owner then stops.
  EXPECT_EQ(told, std::vector{full});
  EXPECT_EQ(writer().input(MediaType::video)->appended, (std::vector{at(1.0), at(1.5)}));

  // A movie cut short mid-write need not read back: then its length is that of the frames
  // handed to the writer, and its size the one it was written at.
  fx.probe->failure = Error("Invalid data found when processing input");
  auto f = *folder();
  auto& r = stop();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().localizedDescription(), "Could not write the recording: " + full);
  EXPECT_EQ(filesInFolder(), (Files{"recording.mov", "recording.sidecar.json"}));
  std::ifstream in(f / "recording.sidecar.json");
  auto doc = SidecarJson::decode(std::string((std::istreambuf_iterator<char>(in)), {}));
  ASSERT_TRUE(doc) << doc.error().localizedDescription();
  EXPECT_EQ(doc->media.durationMs, 500.0);
  EXPECT_EQ(doc->media.width, 2880);
  EXPECT_EQ(doc->media.height, 1800);
  EXPECT_EQ(engine->folderURL(), std::nullopt);
}

TEST_F(EngineTest, StopOfAnEngineThatNeverStartedTouchesNothing) {
  EXPECT_EQ(stopError(), "No recording is in progress.");
  EXPECT_EQ(stopped->error().code(), CaptureError::Code::notRunning);
  // A start that failed before the stream existed is not a recording either.
  fx.capture->makeError = Error("no X server");
  auto failed = start();
  ASSERT_TRUE(failed && !*failed);
  auto before = filesInFolder();
  stopped.reset();
  EXPECT_EQ(stopError(), "No recording is in progress.");
  EXPECT_EQ(filesInFolder(), before);
  EXPECT_EQ(filesInFolder(), Files{"recording.mov.part"});
}

TEST_F(EngineTest, StreamThatNeverConfirmsItsStopDelaysTheStopByThreeSeconds) {
  startOK();
  stream().neverConfirmStop = true;
  frame(0.5);
  beginStop();
  EXPECT_EQ(stream().stopRequests, 1);
  fx.core.mainQueue->advance(2900ms);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(writer().finishRequests, 0);
  fx.core.mainQueue->advance(200ms);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->has_value());
  EXPECT_EQ(writer().finishRequests, 1);
  // The movie still ends when the stop was asked for, not 3 seconds later.
  EXPECT_EQ(writer().sessionEnd, at(0));
}

// Releasing a stream joins its capture thread. One that hangs (a window server that never
// answers) must hold neither the stop, given up on after its bound, nor the controller.
TEST(StreamTeardown, AHangingTeardownHoldsNeitherTheStopNorTheController) {
  fakes::FakeCapturePlatform fx;
  fx.useStandardScreen();
  fx.heldQueues.insert(CaptureEngine::teardownQueueLabel);
  fx.capture->neverConfirmStop = true;
  auto gate = fx.capture->teardownGate = std::make_shared<fakes::TeardownGate>();
  auto controller = RecorderController::create({.mainQueue = fx.core.mainQueue,
                                                .clock = fx.core.clock,
                                                .makeEngine = captureEngineFactory(fx.dependencies())});
  controller->startRecording(CaptureSource::mainDisplay(), true, 0);
  fx.core.mainQueue->drain();
  ASSERT_EQ(controller->state(), RecorderState::recording);
  auto& stream = *fx.capture->last();
  stream.deliver(fakes::FakeScreenStream::completeFrame(MonoTime(1)));

  controller->stop();
  fx.core.mainQueue->advance(
      std::chrono::duration_cast<std::chrono::nanoseconds>(CaptureEngine::streamStopBound) + 100ms);
  EXPECT_FALSE(gate->blockedItsOpener()) << "the stop waited for the stream's teardown";
  EXPECT_EQ(controller->state(), RecorderState::idle);
  EXPECT_TRUE(controller->lastRecording()) << controller->lastError().value_or("");
  EXPECT_EQ(controller->engine(), nullptr);
  EXPECT_FALSE(stream.released);

  // Once the capture thread ends, the teardown does too and the stream goes.
  gate->open();
  auto teardown = fx.core.serialQueues.find(CaptureEngine::teardownQueueLabel);
  ASSERT_NE(teardown, fx.core.serialQueues.end());
  teardown->second->runAll();
  EXPECT_TRUE(stream.released);
}

TEST_F(EngineTest, StreamThatConfirmsAtOnceDoesNotWaitForTheBound) {
  startOK();
  frame(0.5);
  beginStop();
  EXPECT_TRUE(stopped);
}

// The owner's shutdown joins the engine's threads, so that its drop frees the engine at
// once, on the owner's thread, even in the middle of a recording; a stream whose teardown
// hangs costs the bound and no more, and what it still sends reaches nothing.
TEST(EngineShutdown, TheOwnersDropFreesTheEngineAndAHangingTeardownCostsOnlyTheBound) {
  fakes::FakeCapturePlatform fx;
  fx.useStandardScreen();
  auto gate = fx.capture->teardownGate = std::make_shared<fakes::TeardownGate>();
  auto deps = fx.dependencies();
  deps.makeSerialQueue = ThreadSerialQueue::factory();
  auto engine = CaptureEngine::create(deps);
  std::promise<CaptureResult<void>> started;
  engine->start(CaptureSource::mainDisplay(),
                [&](CaptureResult<void> r) { started.set_value(std::move(r)); });
  ASSERT_TRUE(started.get_future().get().has_value());
  auto& stream = *fx.capture->last();
  stream.deliver(fakes::FakeScreenStream::completeFrame(MonoTime(1)));
  std::weak_ptr<CaptureEngine> weak = engine;
  std::weak_ptr<EventCollector> member = engine->collector();

  engine->shutdown(Seconds(0.05));
  EXPECT_FALSE(stream.released);
  engine.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(member.expired()) << "freed before the engine's members were gone";
  EXPECT_TRUE(stream.deliver(fakes::FakeScreenStream::completeFrame(MonoTime(2))));
  gate->open();  // the teardown, given up on, ends by itself
}

TEST(RunOrGiveUp, ResumesOnceWhicheverSideComesFirst) {
  fakes::FakePlatformCore core;
  auto& timers = *core.mainQueue;
  // The operation wins at 1 s; the 3-second side later finds the flag set.
  int resumed = 0;
  MonoTime resumedAt{};
  capture::runOrGiveUp([&](std::function<void()> done) { timers.asyncAfter(1s, done); }, Seconds(3.0), timers,
                       [&] {
                         ++resumed;
                         resumedAt = core.clock->monotonicNow();
                       });
  timers.advance(1s);
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(resumedAt, MonoTime(1s));
  EXPECT_EQ(timers.pendingTimers(), 0u);  // the bound's timer was withdrawn
  timers.advance(5s);
  EXPECT_EQ(resumed, 1);

  // The operation never ends: the bound resumes at 3 s; a very late end does nothing.
  resumed = 0;
  std::function<void()> late;
  auto t0 = core.clock->monotonicNow();
  capture::runOrGiveUp([&](std::function<void()> done) { late = done; }, Seconds(3.0), timers,
                       [&] {
                         ++resumed;
                         resumedAt = core.clock->monotonicNow();
                       });
  timers.advance(10s);
  late();
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(resumedAt - t0, MonoTime(3s));
}

}  // namespace
}  // namespace quillory::testing
