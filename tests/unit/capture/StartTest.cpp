// The start sequence: what a successful start sets up, and every way it can fail.
#include "EngineFixture.hpp"
#include "fakes/CapturedLog.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory::testing {
namespace {

TEST_F(EngineTest, StartSetsUpWriterStreamMicrophoneAndFolder) {
  engine->microphoneID = "mic-2";
  startOK();

  auto f = folder();
  ASSERT_TRUE(f);
  EXPECT_EQ(engine->folderURL(), f);
  EXPECT_TRUE(f->filename().string().starts_with("Recording "));
  // While recording, the folder holds only the movie under its .part name; the final names appear
  // only after a stop that finishes.
  EXPECT_EQ(filesInFolder(), std::set<std::string>{"recording.mov.part"});

  auto& w = writer();
  EXPECT_EQ(w.path, *f / "recording.mov.part");
  EXPECT_EQ(w.fragmentInterval, std::chrono::seconds(2));
  EXPECT_EQ(w.state, WriterStatus::writing);
  // Inputs are ordered video, system audio, microphone; the video's pixel size matches the stream
  // configuration's 2880 by 1800 checked below.
  ASSERT_EQ(w.inputs.size(), 3u);
  EXPECT_EQ(w.inputs[0]->type, MediaType::video);
  EXPECT_EQ(std::pair(w.inputs[0]->videoSettings.width, w.inputs[0]->videoSettings.height),
            std::pair(2880, 1800));
  // Both audio tracks are 48 kHz: system audio is stereo at 192 kbit/s, the microphone mono at 128
  // kbit/s.
  auto sys = w.inputs[1]->audioSettings, mic = w.inputs[2]->audioSettings;
  EXPECT_EQ(std::tuple(sys.sampleRate, sys.channels, sys.bitRate), std::tuple(48000, 2, 192000));
  EXPECT_EQ(std::tuple(mic.sampleRate, mic.channels, mic.bitRate), std::tuple(48000, 1, 128000));
  for (auto& i : w.inputs) EXPECT_TRUE(i->realTime);

  auto& s = stream();
  EXPECT_TRUE(s.capturing);
  // A display recording leaves out only the recorder's own application, and with no crop the whole
  // display is recorded.
  EXPECT_EQ(s.filter.kind, ContentFilter::Kind::displayExcludingApplications);
  ASSERT_EQ(s.filter.applications.size(), 1u);
  EXPECT_EQ(s.filter.applications[0].bundleIdentifier, "dev.brevant.quillory");
  EXPECT_EQ(std::pair(s.configuration.width, s.configuration.height), std::pair(2880, 1800));
  EXPECT_EQ(s.configuration.sourceRect, std::nullopt);

  // One session per audio source, each running; the microphone session opens the device chosen
  // above rather than the first listed.
  ASSERT_EQ(fx.audio->micSessions.size(), 1u);
  EXPECT_EQ(fx.audio->micSessions[0]->source, "mic-2");
  EXPECT_TRUE(fx.audio->micSessions[0]->running);
  ASSERT_EQ(fx.audio->systemSessions.size(), 1u);
  EXPECT_TRUE(fx.audio->systemSessions[0]->running);
}

TEST_F(EngineTest, ApplicationSourceRecordsItsWindowsAreaOnWhite) {
  // The Editor's windows unite to 800 by 400 points, which at scale 2 is 1600 by 800 pixels; this
  // display sits at the origin, so the crop keeps the global 100, 100.
  startOK(CaptureEngine::Source::app("org.example.Editor"));
  auto& c = stream().configuration;
  EXPECT_EQ(std::pair(c.width, c.height), std::pair(1600, 800));
  EXPECT_EQ(c.sourceRect, (DisplayRect{100, 100, 800, 400}));
  EXPECT_EQ(c.backgroundColor, draw::white);
  EXPECT_EQ(stream().filter.kind, ContentFilter::Kind::displayIncludingApplications);
}

TEST_F(EngineTest, WindowSourceUsesTheChosenDisplaysScale) {
  // The window lies on a second display of scale 1; the main display's scale 2 counts.
  fx.content->snapshot.displays.push_back({2, 1920, 1080, {1440, 0, 1920, 1080}});
  fx.system->scales[2] = 1.0;
  fx.content->snapshot.windows.push_back({77, {1500, 10, 400.5, 300}, "Far", std::nullopt, true, 0});
  startOK(CaptureEngine::Source::window(77));
  EXPECT_EQ(stream().filter.kind, ContentFilter::Kind::desktopIndependentWindow);
  // The main display's scale 2 is used: 400.5 × 2 = 801 goes up to the even 802, and 300 × 2 =
  // 600.
  EXPECT_EQ(std::pair(stream().configuration.width, stream().configuration.height), std::pair(802, 600));
}

// The chooser picks the window only as the stream starts: the writer waits for its size.
TEST_F(EngineTest, AWindowPickedInTheSystemsChooserIsRecordedAtTheSizeTheStreamReports) {
  fx.content->snapshot.chooserPicksWindows = true;
  // ownSize is the size the fake stream reports once the chooser has picked, 800 by 672 pixels.
  fx.capture->ownSize = FrameSize{800, 672};
  // The picture that told the size comes before the writer runs, and opens the movie.
  fx.capture->frameAtStart = fakes::FakeScreenStream::completeFrame(at(0));
  startOK(CaptureEngine::Source::window(0));
  EXPECT_EQ(stream().filter.kind, ContentFilter::Kind::desktopIndependentWindow);
  // The configuration asks for no size, 0 by 0, since only the stream knows it; the writer's video
  // input is then made at the reported 800 by 672.
  EXPECT_EQ(std::pair(stream().configuration.width, stream().configuration.height), std::pair(0, 0));
  ASSERT_FALSE(writer().inputs.empty());
  EXPECT_EQ(std::pair(writer().inputs[0]->videoSettings.width, writer().inputs[0]->videoSettings.height),
            std::pair(800, 672));
  frame(1);
  ASSERT_TRUE(stop()) << stopError();
  // The frame delivered during start is appended first, before the one at 1, so nothing seen
  // before the writer existed is lost.
  EXPECT_EQ(writer().inputs[0]->appended, (std::vector<MonoTime>{at(0), at(1)}));
}

TEST_F(EngineTest, AWriterThatFailsAfterTheSystemsChooserPickedStopsTheStream) {
  fx.content->snapshot.chooserPicksWindows = true;
  fx.capture->ownSize = FrameSize{800, 672};
  // The writer is made only after the stream reported its size, so a writer that fails must also
  // stop the stream already running: exactly one stop request.
  fx.writers->makeError = Error("codec missing");
  auto r = start(CaptureEngine::Source::window(0));
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().localizedDescription(), "Could not write the recording: codec missing");
  EXPECT_EQ(stream().stopRequests, 1);
}

TEST_F(EngineTest, UnknownScaleCountsAsTwo) {
  // With no scale known for any display the engine assumes 2, so the width stays 2880, as with the
  // standard scale.
  fx.system->scales.clear();
  startOK();
  EXPECT_EQ(stream().configuration.width, 2880);
}

TEST_F(EngineTest, WithoutSystemAudioThereIsNoSecondTrackAndNoSession) {
  // Without system audio the writer holds only video and microphone, and no system session is
  // opened.
  engine->includeSystemAudio = false;
  startOK();
  EXPECT_EQ(writer().inputs.size(), 2u);
  EXPECT_EQ(writer().input(MediaType::audio, 2), nullptr);
  EXPECT_TRUE(fx.audio->systemSessions.empty());
}

TEST_F(EngineTest, MicrophoneRules) {
  // auth is the microphone permission before start, grant the answer the fake gives if asked,
  // chosen the engine's microphoneID, micInput whether the writer gets a microphone track.
  struct Case {
    const char* name;
    MicrophoneAuthorization auth;
    bool grant;
    std::optional<std::string> chosen;
    std::vector<AudioDevice> devices;
    bool micInput;
    std::optional<std::string> recorded;  // device of the running session
  };
  std::vector<AudioDevice> two{{"mic-1", "Built-in"}, {"mic-2", "USB"}};
  // Denied and restricted give no track; an undecided permission is asked, and the answer decides.
  // A chosen device that is gone falls back to mic-1, the first listed, and with no device the
  // track still exists but no session runs.
  const std::vector<Case> cases{
      {"denied", MicrophoneAuthorization::denied, true, {}, two, false, {}},
      {"restricted", MicrophoneAuthorization::restricted, true, {}, two, false, {}},
      {"asked and refused", MicrophoneAuthorization::notDetermined, false, {}, two, false, {}},
      {"asked and granted", MicrophoneAuthorization::notDetermined, true, {}, two, true, "mic-1"},
      {"chosen device", MicrophoneAuthorization::authorized, true, "mic-2", two, true, "mic-2"},
      {"vanished device falls back", MicrophoneAuthorization::authorized, true, "mic-9", two, true, "mic-1"},
      {"no device at all", MicrophoneAuthorization::authorized, true, {}, {}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row builds its own platform and engine, since the knobs must be set before create; the
    // fixture's engine plays no part.
    fakes::FakeCapturePlatform f;
    f.useStandardScreen();
    f.audio->authorization = c.auth;
    f.audio->grantOnRequest = c.grant;
    f.audio->devices = c.devices;
    auto e = CaptureEngine::create(f.dependencies());
    e->microphoneID = c.chosen;
    std::optional<CaptureResult<void>> r;
    e->start(CaptureEngine::Source::mainDisplay(), [&](auto x) { r = std::move(x); });
    // r is read right after start returns, so with these fakes the completion has already run;
    // every row starts, the microphone being optional.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(f.writers->last()->input(MediaType::audio, 1) != nullptr, c.micInput);
    std::optional<std::string> recorded;
    // A session that exists but is not running records nothing, so only a running one names the
    // recorded device.
    for (auto& s : f.audio->micSessions)
      if (s->running) recorded = s->source;
    EXPECT_EQ(recorded, c.recorded);
  }
}

TEST_F(EngineTest, InputsTheWriterRefusesAreLeftOut) {
  // A writer that rejects audio inputs leaves only the video track, and no microphone session is
  // made for the missing track.
  fx.writers->configure = [](fakes::FakeMovieWriter& w) { w.rejectAudioInputs = true; };
  startOK();
  ASSERT_EQ(writer().inputs.size(), 1u);
  EXPECT_EQ(writer().inputs[0]->type, MediaType::video);
  EXPECT_TRUE(fx.audio->micSessions.empty());
}

TEST_F(EngineTest, MicrophoneSessionRefusingItsOutputIsNotAFailure) {
  fakes::CapturedLog log;
  // The session is made but refuses the engine's receiver: it never runs, a warning names the
  // device, and the microphone track stays in the movie, empty.
  fx.audio->micRefusesOutput = true;
  startOK();
  EXPECT_EQ(log.warnings(log::domain::capture),
            std::vector<std::string>{
                "The microphone track stays empty: the session of mic-1 refused its receiver"});
  ASSERT_EQ(fx.audio->micSessions.size(), 1u);
  EXPECT_FALSE(fx.audio->micSessions[0]->running);
  EXPECT_NE(writer().input(MediaType::audio, 1), nullptr);
}

// Audio is optional to a recording: a source that cannot record loses its track, never the
// recording, and the sidecar says which tracks the movie has.
TEST(AudioSources, ASourceThatCannotRecordIsLeftOutWithItsTrack) {
  struct Case {
    const char* name;
    // breakIt sets one failure on the fake audio devices before the engine is created.
    std::function<void(fakes::FakeAudioDevices&)> breakIt;
    bool systemAudio;  // the track exists and the sidecar says so
    bool microphone;
    std::vector<std::string> logged;  // why a source was left out
  };
  // A missing server loses both sources with a single 'without audio' message; a server lost while
  // the sessions start logs each source on its own; the last two rows each lose one source.
  const std::vector<Case> cases{
      {"all there", [](auto&) {}, true, true, {}},
      {"no sound server",
       [](auto& a) { a.serverError = Error("The sound server is not available (Connection refused)."); },
       false,
       false,
       {"The recording goes on without audio: The sound server is not available (Connection refused)."}},
      {"sound server gone while connecting",
       [](auto& a) { a.sessionStartError = Error("The sound server is not available."); },
       false,
       false,
       {"The recording goes on without system audio: The sound server is not available.",
        "The recording goes on without the microphone: The sound server is not available."}},
      {"nothing plays sound",
       [](auto& a) { a.systemAudioError = Error("The sound server has no output device to record."); },
       false,
       true,
       {"The recording goes on without system audio: The sound server has no output device to record."}},
      {"microphone cannot be opened",
       [](auto& a) { a.micSessionError = Error("device busy"); },
       true,
       false,
       {"The recording goes on without the microphone: device busy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::CapturedLog log;
    fakes::FakeCapturePlatform f;
    f.useStandardScreen();
    c.breakIt(*f.audio);
    auto e = CaptureEngine::create(f.dependencies());
    std::optional<CaptureResult<void>> started;
    e->start(CaptureEngine::Source::mainDisplay(), [&](auto r) { started = std::move(r); });
    ASSERT_TRUE(started);
    ASSERT_TRUE(*started) << started->error().localizedDescription();
    auto& w = *f.writers->last();
    EXPECT_EQ(w.input(MediaType::audio, 2) != nullptr, c.systemAudio);
    EXPECT_EQ(w.input(MediaType::audio, 1) != nullptr, c.microphone);
    std::size_t running = 0;
    // Running sessions must equal kept tracks, so a source left out never keeps a session running.
    for (auto& sessions : {f.audio->systemSessions, f.audio->micSessions})
      for (auto& s : sessions) running += s->running;
    EXPECT_EQ(running, std::size_t(c.systemAudio) + std::size_t(c.microphone));
    EXPECT_EQ(log.warnings(log::domain::capture), c.logged);

    // One complete frame is delivered so the stop can succeed and write the sidecar, which is read
    // back for its track flags.
    f.capture->last()->deliver(fakes::FakeScreenStream::completeFrame(MonoTime(1)));
    std::optional<CaptureResult<CaptureEngine::Output>> out;
    e->stop([&](auto r) { out = std::move(r); });
    ASSERT_TRUE(out && *out);
    std::ifstream in((*out)->sidecarURL);
    auto doc = SidecarJson::decode(std::string((std::istreambuf_iterator<char>(in)), {}));
    ASSERT_TRUE(doc) << doc.error().localizedDescription();
    EXPECT_EQ(doc->media.hasSystemAudio, c.systemAudio);
    EXPECT_EQ(doc->media.hasMicrophone, c.microphone);
  }
}

// Each knob breaks one step; the failure's text and what is left in the recordings root.
TEST_F(EngineTest, FailureTable) {
  // nothing: no folder under the root; emptyFolder: one folder without files; partFile: only the
  // movie's .part file remains.
  enum Left { nothing, emptyFolder, partFile };
  struct Case {
    const char* name;
    std::function<void(fakes::FakeCapturePlatform&)> breakIt;
    CaptureEngine::Source source;
    std::string text;
    Left left;
  };
  const std::vector<Case> cases{
      {"content request fails", [](auto& f) { f.content->failure = Error("Cannot open display :9."); },
       CaptureEngine::Source::mainDisplay(), "Cannot open display :9.", nothing},
      {"no display", [](auto& f) { f.content->snapshot.displays.clear(); },
       CaptureEngine::Source::mainDisplay(), "No display available to record.", nothing},
      {"window not on screen", [](auto&) {}, CaptureEngine::Source::window(999),
       "No display available to record.", nothing},
      {"application not running", [](auto&) {}, CaptureEngine::Source::app("org.example.Gone"),
       "No display available to record.", nothing},
      {"application where the system's chooser picks the source",
       [](auto& f) {
         // Where the chooser picks sources an application source cannot be honoured, though the
         // application runs, and start fails before any folder exists.
         f.content->snapshot.chooserPicksWindows = true;
         f.content->snapshot.applications.push_back({"org.example.Editor", "Editor", 42});
       },
       CaptureEngine::Source::app("org.example.Editor"),
       "Recording an application is not available on Wayland: the desktop's sharing dialog", nothing},
      {"folder cannot be created",
       [](auto& f) {
         // A plain file at the root's path makes creating the recording folder under it fail.
         std::filesystem::create_directories(f.system->root.parent_path());
         std::ofstream(f.system->root) << "a file where the folder should be";
       },
       CaptureEngine::Source::mainDisplay(), "Could not create the folder", nothing},
      {"writer cannot be created", [](auto& f) { f.writers->makeError = Error("codec missing"); },
       CaptureEngine::Source::mainDisplay(), "Could not write the recording: codec missing", emptyFolder},
      {"writer refuses with an error",
       [](auto& f) {
         // The writer refuses to start; with no startError the text ends in 'unknown error', as
         // the next row shows.
         f.writers->configure = [](auto& w) {
           w.refuseStart = true;
           w.startError = Error("disk full");
         };
       },
       CaptureEngine::Source::mainDisplay(), "Could not write the recording: disk full", emptyFolder},
      {"writer refuses silently",
       [](auto& f) { f.writers->configure = [](auto& w) { w.refuseStart = true; }; },
       CaptureEngine::Source::mainDisplay(), "Could not write the recording: unknown error", emptyFolder},
      {"stream cannot be made", [](auto& f) { f.capture->makeError = Error("The window is gone."); },
       CaptureEngine::Source::mainDisplay(), "The window is gone.", partFile},
      {"output cannot be registered", [](auto& f) { f.capture->outputError = Error("no output"); },
       CaptureEngine::Source::mainDisplay(), "no output", partFile},
      {"capture does not start", [](auto& f) { f.capture->startError = Error("XComposite missing"); },
       CaptureEngine::Source::mainDisplay(), "XComposite missing", partFile},
      {"start called off in the system's dialog",
       [](auto& f) {
         // A cancel in the dialog removes everything, unlike the other stream failures, which
         // leave the .part file behind.
         Error cancelled("The screen recording was cancelled in the sharing dialog.");
         cancelled.cancelledByUser = true;
         f.capture->startError = cancelled;
       },
       CaptureEngine::Source::mainDisplay(), "The screen recording was cancelled", nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeCapturePlatform f;
    f.useStandardScreen();
    c.breakIt(f);
    auto e = CaptureEngine::create(f.dependencies());
    std::optional<CaptureResult<void>> r;
    e->start(c.source, [&](auto x) { r = std::move(x); });
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    // Only the prefix is compared, so a text that adds detail after it still matches.
    EXPECT_TRUE(r->error().localizedDescription().starts_with(c.text)) << r->error().localizedDescription();
    std::set<std::string> files;
    std::size_t folders = 0;
    // The root may not exist when the failure came before any folder; that counts as zero folders.
    if (std::filesystem::is_directory(f.system->root))
      for (auto& d : std::filesystem::directory_iterator(f.system->root)) {
        ++folders;
        // Files of every recording folder are pooled into one set; partFile checks that set alone,
        // not the folder count.
        for (auto& x : std::filesystem::directory_iterator(d)) files.insert(x.path().filename().string());
      }
    switch (c.left) {
      case nothing:
        EXPECT_EQ(folders, 0u);
        break;
      case emptyFolder:
        EXPECT_EQ(folders, 1u);
        EXPECT_TRUE(files.empty());
        break;
      case partFile:
        EXPECT_EQ(files, std::set<std::string>{"recording.mov.part"});
        break;
    }
  }
}

TEST_F(EngineTest, SecondStartIsRefusedWhileRecording) {
  startOK();
  // A second start while recording fails with alreadyRunning and makes no second stream.
  auto again = start();
  ASSERT_TRUE(again && !*again);
  EXPECT_EQ(again->error().code(), CaptureError::Code::alreadyRunning);
  EXPECT_EQ(again->error().localizedDescription(), "A recording is already in progress.");
  EXPECT_EQ(fx.capture->streams.size(), 1u);
}

TEST_F(EngineTest, RecordingsStartedInTheSameSecondEachGetAFolderOfTheirOwn) {
  // The first recording gets a frame and a stop that succeeds, so its folder holds the final movie
  // and sidecar.
  startOK();
  frame(1);
  ASSERT_TRUE(stop().has_value());
  const auto first = *folder();
  const std::set<std::string> kept{"recording.mov", "recording.sidecar.json"};
  auto files = [](const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  };
  // The same virtual second, so the same name: the next recordings are numbered. The
  // second writes a frame and finishes; the third fails without one, and removing its
  // files must leave the others' alone.
  auto record = [&](bool writeFrame) {
    // Each extra engine shares the fixture's dependencies, and so its virtual clock, so its start
    // falls in the same second and the folder name clashes.
    auto other = CaptureEngine::create(fx.dependencies());
    std::optional<CaptureResult<void>> started;
    other->start(CaptureEngine::Source::mainDisplay(), [&](auto x) { started = std::move(x); });
    EXPECT_TRUE(started && *started);
    // value_or("") turns a missing folder into an empty path, so the name comparison below fails
    // rather than reading an empty optional.
    auto dir = other->folderURL().value_or("");
    if (writeFrame) frame(1);
    std::optional<CaptureResult<CaptureEngine::Output>> out;
    other->stop([&](auto x) { out = std::move(x); });
    // Stop succeeds only when a frame was written; without one it fails and its numbered folder is
    // removed.
    EXPECT_TRUE(out && out->has_value() == writeFrame);
    return dir;
  };
  EXPECT_EQ(record(true), first.string() + " 2");
  EXPECT_EQ(record(false), first.string() + " 3");
  EXPECT_EQ(files(first), kept);
  EXPECT_EQ(files(first.string() + " 2"), kept);
  // The clashing names got ' 2' and ' 3'; removing the failed third folder leaves both files in
  // the first two.
  EXPECT_FALSE(std::filesystem::exists(first.string() + " 3"));
}

}  // namespace
}  // namespace quillory::testing
