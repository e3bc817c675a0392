/*
 * Exercises ShellBridge, which takes JSON requests posted by a web view's page, accepts them only
 * from an editor origin and from the page load that sent them, runs them against the recording
 * controller and its collaborators, and answers by injecting event scripts into the page.
 * BridgeRig extends ControllerRig with fakes for the web view, trash, audio devices, system info
 * and window picker, plus a temporary recordings root holding two finished recordings and one in
 * progress. Each post() hands one message to didReceive and drains the main queue, so replies that
 * are queued as tasks land before assertions. The parameterised Requests suite pins down the
 * envelope and each method's reply; the fixture tests cover origins, page identity, pushed state,
 * deferred answers and escaping.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fakes/FakeCapture.hpp"
#include "fakes/FakeShell.hpp"
#include "library/RecordingsLibrary.hpp"
#include "shell/ShellBridge.hpp"
#include "unit/recorder/ControllerRig.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using fakes::FakeWebView;
using nlohmann::json;

// The editor's origin, which the page shows by default; runningName is the folder that holds a
// part file instead of a finished movie.
constexpr const char* kEditor = "http://127.0.0.1:41234";
const std::string olderName = "Recording 2024-05-01 at 10.00.00";
const std::string runningName = "Recording 2024-05-03 at 10.00.00";

// The state document for an idle controller with no error, no start time and no last recording.
const json idleSnapshot = {{"state", "idle"},
                           {"capturingSelf", false},
                           {"lastError", nullptr},
                           {"startedAtMs", nullptr},
                           {"lastRecordingFolder", nullptr}};

// A controller on fakes, a recordings root in a temporary folder holding two finished
// recordings and the folder of one in progress, and the bridge over all of it.
struct BridgeRig : testing::ControllerRig {
  // Records every script the bridge injects; `page` is the page number and origin it reports as
  // shown.
  std::shared_ptr<FakeWebView> webView = std::make_shared<FakeWebView>();
  std::shared_ptr<fakes::FakeTrash> trash = std::make_shared<fakes::FakeTrash>();
  std::shared_ptr<fakes::FakeAudioDevices> audio = std::make_shared<fakes::FakeAudioDevices>();
  std::shared_ptr<fakes::FakeSystemInfo> system = std::make_shared<fakes::FakeSystemInfo>();
  std::shared_ptr<fakes::FakeWindowPicker> picker;  // none: the bridge has no picker
  // Holds the completion that the bridge hands to captureSources, so a test answers whenever it
  // likes, even after the page or the bridge has changed.
  std::function<void(Result<json>)> pendingSources;
  // `base` is the temporary folder removed by the destructor; `root` the recordings root inside
  // it; `older`, `newer` and `running` its three recording folders.
  fs::path base, root, older, newer, running;
  std::shared_ptr<ShellBridge> bridge;

  BridgeRig() {
    // The pid and test name keep concurrent runs and separate tests out of each other's folders;
    // remove_all clears anything left from an earlier run.
    base = fs::temp_directory_path() / ("quillory-bridge-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    root = base / "Videos" / "Quillory";
    system->root = root;
    older = recording(olderName, RecordingsLibrary::movieFileName);
    newer = recording("Recording 2024-05-02 at 10.00.00", RecordingsLibrary::movieFileName);
    running = recording(runningName, RecordingsLibrary::partFileName);
    // So that an engine's audio flag shows what the controller was told, not the default.
    engines.configure = [](fakes::FakeRecordingEngine& e) { e.includeSystemAudio = false; };
    // Backdating older's movie by two hours fixes the listing order, newest first, whatever the
    // creation timing.
    fs::last_write_time(older / RecordingsLibrary::movieFileName,
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    makeBridge();
  }
  ~BridgeRig() { fs::remove_all(base); }

  // Also called by tests that change the picker or the window list, replacing the bridge with one
  // built from the current members.
  void makeBridge() {
    bridge = ShellBridge::create({
        .mainQueue = core.mainQueue,
        .recorder = controller,
        .editorOrigins =
            [] {
              // The editor origin plus a development origin; every other origin, even one that
              // differs only in port, host name or scheme, is refused.
              return std::vector<std::string>{kEditor, "http://localhost:3091"};
            },
        .captureSources = [this](std::function<void(Result<json>)> c) { pendingSources = std::move(c); },
        .systemInfo = system,
        .audioDevices = audio,
        .trash = trash,
        .fileViewer = fileViewer,
        .windowPicker = picker,
        .windowList = windowList,
    });
    bridge->setWebView(webView);
    // Page load 1 at the editor origin; post() stamps each message with the number shown at
    // posting time.
    webView->page = {1, kEditor};
  }

  // A recording folder holding one file named `movie`, either a finished movie or a part file for
  // one in progress.
  fs::path recording(const std::string& name, const char* movie) {
    fs::create_directories(root / name);
    std::ofstream(root / name / movie) << "movie";
    return root / name;
  }

  // Posts one body from `origin` and lets the main queue run.
  void post(const std::string& body, const std::string& origin = kEditor) {
    // The message carries the body, the claimed origin and the page load it came from. Draining
    // lets replies that the bridge queues as tasks arrive.
    bridge->didReceive({body, origin, webView->page.number});
    core.mainQueue->drain();
  }
  // Only reply events, ignoring state and sources pushes.
  std::vector<FakeWebView::Event> replies() const { return webView->events(ShellBridge::replyEvent); }
  // A recording of the main display whose engine writes into `running`.
  void recordIntoRunningFolder() {
    // The controller's recording then writes into `running`, which marks that folder as in
    // progress for listing and deletion.
    engines.configure = [this](fakes::FakeRecordingEngine& e) {
      e.folder = running;
      e.includeSystemAudio = false;
    };
    record();
  }
};

// Every key of `expected` is in `actual` with the same value.
::testing::AssertionResult hasKeys(const json& actual, const json& expected) {
  // Keys that `expected` does not name are ignored; the first missing or differing key fails with
  // both documents printed.
  for (auto& [key, value] : expected.items())
    if (!actual.contains(key) || actual[key] != value)
      return ::testing::AssertionFailure()
             << "key " << key << ": " << actual.dump() << " vs " << expected.dump();
  return ::testing::AssertionSuccess();
}

struct RequestCase {
  const char* name;
  std::function<void(BridgeRig&)> arrange;  // may be null
  std::string body;                         // the posted JSON text; "{ROOT}" is the recordings root
  std::optional<json> reply;                // these keys of the one reply; none: no reply at all
  std::function<void(BridgeRig&, const json& detail)> check;  // may be null
};

// A request body with id 1, matching the id that failure() and success expect.
std::string request(const std::string& method, const json& params) {
  return json{{"id", 1}, {"method", method}, {"params", params}}.dump();
}

json failure(const std::string& message) { return {{"id", 1}, {"ok", false}, {"error", message}}; }
const json success = {{"id", 1}, {"ok", true}};

// Checks that a refused start made no engine, began no countdown and left the controller idle.
void nothingStarted(BridgeRig& r, const json&) {
  EXPECT_TRUE(r.engines.made.empty());
  EXPECT_TRUE(r.countdown->begins.empty());
  EXPECT_EQ(r.controller->state(), RecorderState::idle);
}
// Nothing went to the trash and the root still exists.
void nothingTrashed(BridgeRig& r, const json&) {
  EXPECT_TRUE(r.trash->moved.empty());
  EXPECT_TRUE(fs::exists(r.root));
}
// No countdown, one engine started on the main display, and a reply carrying the preparing state.
void startedAtOnce(BridgeRig& r, const json& detail) {
  EXPECT_TRUE(r.countdown->begins.empty());
  ASSERT_EQ(r.engines.made.size(), 1u);
  EXPECT_EQ(r.engines.last().starts, std::vector<CaptureSource>{CaptureSource::mainDisplay()});
  EXPECT_EQ(detail["result"]["state"], "preparing");
}
// The countdown began exactly once, with `seconds`.
auto countdownOf(int seconds) {
  return [seconds](BridgeRig& r, const json&) { EXPECT_EQ(r.countdown->begins, std::vector<int>{seconds}); };
}
// The rig's engines default to no system audio (see the constructor), so a true flag here means
// the request turned it on.
auto startedWith(CaptureSource source, bool systemAudio) {
  return [source, systemAudio](BridgeRig& r, const json&) {
    ASSERT_EQ(r.engines.made.size(), 1u);
    EXPECT_EQ(r.engines.last().starts, std::vector<CaptureSource>{source});
    EXPECT_EQ(r.engines.last().includeSystemAudio, systemAudio);
  };
}

// gtest prints a failing parameter by its case name instead of its bytes.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class Requests : public ::testing::TestWithParam<RequestCase> {};

// Pushes made by arrange() are cleared before posting, so only what the request produced is
// counted.
TEST_P(Requests, AnswerAsTheProtocolSays) {
  const auto& c = GetParam();
  BridgeRig rig;
  if (c.arrange) c.arrange(rig);
  rig.webView->scripts.clear();
  std::string body = c.body;
  // Replaces every "{ROOT}" (six characters) with the root path before posting.
  for (auto at = body.find("{ROOT}"); at != std::string::npos; at = body.find("{ROOT}"))
    body.replace(at, 6, rig.root.string());
  rig.post(body);
  auto replies = rig.replies();
  if (!c.reply) {
    EXPECT_TRUE(replies.empty()) << rig.webView->scripts.front();
  } else {
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(hasKeys(replies[0].detail, *c.reply));
    // The ok flag decides which of error and result a reply carries; it never has both or neither.
    EXPECT_EQ(replies[0].detail.contains("error"), !replies[0].detail["ok"].get<bool>())
        << "error only on failure";
    EXPECT_EQ(replies[0].detail.contains("result"), replies[0].detail["ok"].get<bool>())
        << "result only on success";
  }
  // check() receives the single reply's detail, or an empty document when no reply is expected.
  if (c.check) c.check(rig, c.reply ? rig.replies().at(0).detail : json());
}

INSTANTIATE_TEST_SUITE_P(ShellBridge, Requests,
                         ::testing::Values(
                             // The request's envelope.
                             RequestCase{"GetStateOfAnIdleController", nullptr,
                                         R"({"id": 7, "method": "getState"})",
                                         json{{"id", 7}, {"ok", true}, {"result", idleSnapshot}}},
                             RequestCase{"NoId", nullptr, R"({"method": "getState"})", std::nullopt},
                             RequestCase{"StringId", nullptr, R"({"id": "7", "method": "getState"})",
                                         std::nullopt},
                             RequestCase{"FractionalId", nullptr, R"({"id": 1.5, "method": "getState"})",
                                         std::nullopt},
                             RequestCase{"MethodNotAString", nullptr, R"({"id": 1, "method": 5})",
                                         std::nullopt},
                             RequestCase{"EmptyObject", nullptr, "{}", std::nullopt},
                             RequestCase{"ArrayBody", nullptr, R"([{"id": 1, "method": "getState"}])",
                                         std::nullopt},
                             RequestCase{"NotJson", nullptr, R"({"id": 1, "method": )", std::nullopt},
                             RequestCase{"UnknownMethodNamedAsSent", nullptr,
                                         R"({"id": 1, "method": "GetState "})",
                                         failure("Unknown method: GetState ")},
                             RequestCase{"ParamsNotAnObjectMeanNone", nullptr,
                                         R"({"id": 1, "method": "startRecording", "params": [3]})", success,
                                         startedAtOnce},
                             // Starting.
                             RequestCase{"CountdownAboveTenIsTen", nullptr,
                                         request("startRecording", {{"countdownSeconds", 25}}), success,
                                         countdownOf(10)},
                             RequestCase{"NegativeCountdownIsNone", nullptr,
                                         request("startRecording", {{"countdownSeconds", -3}}), success,
                                         startedAtOnce},
                             RequestCase{"TextCountdownIsNone", nullptr,
                                         request("startRecording", {{"countdownSeconds", "5"}}), success,
                                         startedAtOnce},
                             RequestCase{"WindowWithoutWindowID", nullptr,
                                         request("startRecording", {{"source", "window"}}),
                                         failure("windowID is required for window capture."), nothingStarted},
                             RequestCase{
                                 "WindowIDBeyond32Bits", nullptr,
                                 request("startRecording", {{"source", "window"}, {"windowID", 4294967296}}),
                                 failure("windowID is required for window capture."), nothingStarted},
                             RequestCase{
                                 "WindowWithItsNumber", nullptr,
                                 request("startRecording", {{"source", "window"}, {"windowID", 4294967295u}}),
                                 success, startedWith(CaptureSource::window(4294967295u), true)},
                             RequestCase{"AppWithoutBundleID", nullptr,
                                         request("startRecording", {{"source", "app"}, {"bundleID", 3}}),
                                         failure("bundleID is required for app capture."), nothingStarted},
                             RequestCase{"App", nullptr,
                                         request("startRecording",
                                                 {{"source", "app"}, {"bundleID", "org.gnome.Maps"}}),
                                         success, startedWith(CaptureSource::app("org.gnome.Maps"), true)},
                             RequestCase{
                                 "ScreenIsTheMainDisplay", nullptr,
                                 request("startRecording", {{"source", "screen"}, {"systemAudio", false}}),
                                 success, startedWith(CaptureSource::mainDisplay(), false)},
                             RequestCase{"SystemAudioAbsentIsOn", nullptr,
                                         request("startRecording", {{"source", "screen"}}), success,
                                         startedWith(CaptureSource::mainDisplay(), true)},
                             RequestCase{"SystemAudioNotABooleanIsOn", nullptr,
                                         request("startRecording", {{"systemAudio", "no"}}), success,
                                         startedWith(CaptureSource::mainDisplay(), true)},
                             RequestCase{"StopWhileRecording", [](BridgeRig& r) { r.record(); },
                                         request("stopRecording", {}), success,
                                         [](BridgeRig& r, const json& d) {
                                           // The stop reached the engine once, and the reply
                                           // already shows the stopping state.
                                           EXPECT_EQ(r.engines.last().stops, 1);
                                           EXPECT_EQ(d["result"]["state"], "stopping");
                                         }},
                             RequestCase{"StopWhileIdle", nullptr, request("stopRecording", {}),
                                         json{{"id", 1}, {"ok", true}, {"result", idleSnapshot}}},
                             // Recordings.
                             RequestCase{"ListRecordingsLeavesOutTheOneInProgress",
                                         [](BridgeRig& r) { r.recordIntoRunningFolder(); },
                                         request("listRecordings", {}), success,
                                         [](BridgeRig& r, const json& d) {
                                           // The folder being recorded into is left out, and the
                                           // rest come newest first, so newer precedes backdated
                                           // older.
                                           ASSERT_EQ(d["result"].size(), 2u) << d.dump();
                                           EXPECT_EQ(d["result"][0]["folderPath"], r.newer.string());
                                           EXPECT_EQ(d["result"][1]["folderPath"], r.older.string());
                                         }},
                             RequestCase{
                                 "ListRecordingsWhileIdleListsEveryFolder", nullptr,
                                 request("listRecordings", {}), success,
                                 [](BridgeRig&, const json& d) { EXPECT_EQ(d["result"].size(), 3u); }},
                             RequestCase{"DeleteTheRoot", nullptr,
                                         request("deleteRecording", {{"folderPath", "{ROOT}"}}),
                                         failure("Unknown recording path."), nothingTrashed},
                             RequestCase{"DeleteTheRootSpelledWithASlash", nullptr,
                                         request("deleteRecording", {{"folderPath", "{ROOT}/./"}}),
                                         failure("Unknown recording path."), nothingTrashed},
                             RequestCase{"DeleteOutsideTheRoot", nullptr,
                                         request("deleteRecording", {{"folderPath", "{ROOT}/../Other"}}),
                                         failure("Unknown recording path."), nothingTrashed},
                             // Only a recording's own folder, directly in the root, goes.
                             RequestCase{"DeleteAFileInsideARecording", nullptr,
                                         request("deleteRecording",
                                                 {{"folderPath", "{ROOT}/" + olderName + "/recording.mov"}}),
                                         failure("Unknown recording path."), nothingTrashed},
                             RequestCase{"DeleteAFolderInsideARecording",
                                         [](BridgeRig& r) { fs::create_directory(r.older / "Inner"); },
                                         request("deleteRecording",
                                                 {{"folderPath", "{ROOT}/" + olderName + "/Inner"}}),
                                         failure("Unknown recording path."), nothingTrashed},
                             RequestCase{
                                 "DeleteALinkToARecording",
                                 [](BridgeRig& r) { fs::create_directory_symlink(r.older, r.root / "Link"); },
                                 request("deleteRecording", {{"folderPath", "{ROOT}/Link"}}),
                                 failure("Unknown recording path."), nothingTrashed},
                             RequestCase{"DeleteAFileInTheRoot",
                                         [](BridgeRig& r) { std::ofstream(r.root / "notes.txt") << "x"; },
                                         request("deleteRecording", {{"folderPath", "{ROOT}/notes.txt"}}),
                                         failure("Unknown recording path."), nothingTrashed},
                             RequestCase{"DeleteAFinishedOneSpelledWithASlash", nullptr,
                                         request("deleteRecording",
                                                 {{"folderPath", "{ROOT}/" + olderName + "/"}}),
                                         json{{"id", 1}, {"ok", true}, {"result", true}},
                                         [](BridgeRig& r, const json&) {
                                           // A trailing slash still names the recording, and the
                                           // trash receives the folder itself.
                                           EXPECT_EQ(r.trash->moved, std::vector<fs::path>{r.older});
                                         }},
                             RequestCase{"DeleteWithoutAPath", nullptr,
                                         request("deleteRecording", {{"path", "x"}}),
                                         failure("Unknown recording path."), nothingTrashed},
                             RequestCase{
                                 "DeleteTheOneInProgress", [](BridgeRig& r) { r.recordIntoRunningFolder(); },
                                 request("deleteRecording", {{"folderPath", "{ROOT}/" + runningName}}),
                                 failure("That recording is still in progress."), nothingTrashed},
                             RequestCase{"DeleteAFinishedOne", nullptr,
                                         request("deleteRecording", {{"folderPath", "{ROOT}/" + olderName}}),
                                         json{{"id", 1}, {"ok", true}, {"result", true}},
                                         [](BridgeRig& r, const json&) {
                                           // The trash gets exactly the recording's folder.
                                           EXPECT_EQ(r.trash->moved, std::vector<fs::path>{r.older});
                                         }},
                             RequestCase{"DeleteRefusedByTheTrash",
                                         [](BridgeRig& r) { r.trash->error = "The trash is full."; },
                                         request("deleteRecording", {{"folderPath", "{ROOT}/" + olderName}}),
                                         failure("The trash is full.")},
                             RequestCase{"RevealWithFolderPathOnly", nullptr,
                                         request("revealRecording", {{"folderPath", "{ROOT}/" + olderName}}),
                                         failure("Unknown recording path."),
                                         [](BridgeRig& r,
                                            const json&) { EXPECT_TRUE(r.fileViewer->reveals.empty()); }},
                             RequestCase{"RevealTheRoot", nullptr,
                                         request("revealRecording", {{"path", "{ROOT}"}}),
                                         json{{"id", 1}, {"ok", true}, {"result", true}},
                                         [](BridgeRig& r, const json&) {
                                           // revealRecording takes `path`, not `folderPath`, and
                                           // reveals the root itself.
                                           EXPECT_EQ(r.fileViewer->reveals,
                                                     std::vector<std::vector<fs::path>>{{r.root}});
                                         }},
                             // Microphones.
                             RequestCase{
                                 "ListMicrophones",
                                 [](BridgeRig& r) { r.settings->values["selectedMicrophoneID"] = "mic-2"; },
                                 request("listMicrophones", {}),
                                 json{{"id", 1},
                                      {"ok", true},
                                      {"result",
                                       {{"microphones",
                                         {{{"id", "mic-1"},
                                           {"name", "Built-in Microphone"},
                                           {"isDefault", true}},
                                          {{"id", "mic-2"},
                                           {"name", "USB Microphone"},
                                           {"isDefault", false}}}},
                                        {"selectedId", "mic-2"}}}}},
                             RequestCase{"SetMicrophone", nullptr,
                                         request("setMicrophone", {{"id", "mic-2"}}),
                                         json{{"id", 1}, {"ok", true}, {"result", true}},
                                         [](BridgeRig& r, const json&) {
                                           // The chosen id reaches the controller.
                                           EXPECT_EQ(r.controller->selectedMicrophoneID(), "mic-2");
                                         }},
                             RequestCase{
                                 "SetMicrophoneToANumberClearsIt",
                                 [](BridgeRig& r) { r.settings->values["selectedMicrophoneID"] = "mic-2"; },
                                 request("setMicrophone", {{"id", 2}}),
                                 json{{"id", 1}, {"ok", true}, {"result", true}},
                                 [](BridgeRig& r, const json&) {
                                   // A non-string id clears the stored choice instead of failing.
                                   EXPECT_EQ(r.controller->selectedMicrophoneID(), std::nullopt);
                                 }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each TEST_F starts from a fresh rig and bridge built in its constructor.
struct ShellBridgeTest : ::testing::Test, BridgeRig {};

// Windows opening or closing reach the editor's page as an event, and nothing more: a
// bridge that is gone, or another site's page, hears of none.
TEST_F(ShellBridgeTest, WindowsOpeningOrClosingAreToldToTheEditorPageOnly) {
  // One change notification becomes one sources event, with an empty object as detail.
  windowList->windowsChanged();
  ASSERT_EQ(webView->events(ShellBridge::sourcesEvent).size(), 1u);
  EXPECT_EQ(webView->events(ShellBridge::sourcesEvent)[0].detail, json::object());

  // A different page load at a foreign origin is shown, so the notification is dropped.
  webView->page = {2, "https://evil.example"};
  windowList->windowsChanged();
  EXPECT_EQ(webView->events(ShellBridge::sourcesEvent).size(), 1u) << "not to another site";

  webView->page = {3, kEditor};
  // Destroying the bridge must remove its observer from the window list.
  bridge.reset();
  EXPECT_EQ(windowList->changeObservers.size(), 0u) << "a bridge that is gone stops listening";
  windowList->windowsChanged();
  EXPECT_EQ(webView->events(ShellBridge::sourcesEvent).size(), 1u);

  windowList->watchesChanges = false;  // a backend that cannot watch: nothing to undo
  // Made and destroyed with no observer registered, which must also work.
  makeBridge();
  bridge.reset();
}

// The page names an export by its recording and its name; only a file or folder really in
// that recording's Exports folder is shown, whatever else the names spell.
TEST_F(ShellBridgeTest, RevealsAnExportFoundFromItsRecordingAndNameOnly) {
  // The setup builds each case's trap: a video, a guide folder and a part file in older's Exports,
  // a link from Exports to a file outside the root, newer's Exports replaced by a link to another
  // folder, and a link in the root pointing at older.
  const auto exports = older / RecordingsLibrary::exportsFolderName;
  fs::create_directories(exports / "Clip guide");
  std::ofstream(exports / "Clip.mp4") << "video";
  std::ofstream(exports / ".partial-1.mp4") << "unfinished";
  std::ofstream(base / "secret.mp4") << "outside";
  fs::create_symlink(base / "secret.mp4", exports / "Linked.mp4");
  fs::create_directories(newer / "Elsewhere");
  fs::create_directory_symlink(newer / "Elsewhere", newer / RecordingsLibrary::exportsFolderName);
  std::ofstream(newer / "Elsewhere" / "Clip.mp4") << "video";
  fs::create_directory_symlink(older, root / "Link to older");

  struct Case {
    const char* what;
    json params;
    std::optional<fs::path> revealed;
  };
  const Case cases[] = {
      {"a video", {{"name", olderName}, {"file", "Clip.mp4"}}, exports / "Clip.mp4"},
      {"a guide's Markdown folder", {{"name", olderName}, {"file", "Clip guide"}}, exports / "Clip guide"},
      {"a path instead of names", {{"path", (exports / "Clip.mp4").string()}}, std::nullopt},
      {"the export's absolute path",
       {{"name", olderName}, {"file", (exports / "Clip.mp4").string()}},
       std::nullopt},
      {"out of the Exports folder", {{"name", olderName}, {"file", "../recording.mov"}}, std::nullopt},
      {"out of the root", {{"name", ".."}, {"file", "secret.mp4"}}, std::nullopt},
      {"a recording given as a path", {{"name", older.string()}, {"file", "Clip.mp4"}}, std::nullopt},
      {"the Exports folder itself", {{"name", olderName}, {"file", "."}}, std::nullopt},
      {"work in progress", {{"name", olderName}, {"file", ".partial-1.mp4"}}, std::nullopt},
      {"a link planted in Exports", {{"name", olderName}, {"file", "Linked.mp4"}}, std::nullopt},
      {"an Exports folder that is a link",
       {{"name", newer.filename().string()}, {"file", "Clip.mp4"}},
       std::nullopt},
      {"a link to a recording", {{"name", "Link to older"}, {"file", "Clip.mp4"}}, std::nullopt},
      {"an unknown recording", {{"name", "Recording 1999"}, {"file", "Clip.mp4"}}, std::nullopt},
      {"an unknown export", {{"name", olderName}, {"file", "Other.mp4"}}, std::nullopt},
      {"names that are not text", {{"name", 1}, {"file", true}}, std::nullopt},
  };
  // Each case posts once and gets exactly one reply; only the first two cases reveal anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    webView->scripts.clear();
    fileViewer->reveals.clear();
    post(request("revealExport", c.params));
    ASSERT_EQ(replies().size(), 1u);
    if (c.revealed) {
      EXPECT_TRUE(hasKeys(replies()[0].detail, json{{"id", 1}, {"ok", true}, {"result", true}}));
      EXPECT_EQ(fileViewer->reveals, std::vector<std::vector<fs::path>>{{*c.revealed}});
    } else {
      EXPECT_TRUE(hasKeys(replies()[0].detail, failure("This recording has no such export.")));
      EXPECT_TRUE(fileViewer->reveals.empty());
    }
  }
}

TEST_F(ShellBridgeTest, AnErrorTextWithLineSeparatorsReachesThePageIntactAndEscaped) {
  // Two line-separator characters and one invalid byte. The error is set first, and its state push
  // is cleared before the request.
  controller->setLastError("bad\u2028line\u2029end \xff");
  core.mainQueue->drain();
  webView->scripts.clear();
  post(R"({"id": 3, "method": "getState"})");
  ASSERT_EQ(webView->scripts.size(), 1u);
  const auto& script = webView->scripts[0];
  EXPECT_EQ(script.find("\u2028"), std::string::npos) << "raw U+2028 ends a script line";
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
  EXPECT_NE(script.find(R"(bad\u2028line\u2029end)"), std::string::npos) << script;
  auto event = FakeWebView::decode(script);
  EXPECT_EQ(event.name, "quillory:reply");
  // After decoding, the separators come back unchanged and the invalid byte comes back as U+FFFD.
  EXPECT_EQ(event.detail["result"]["lastError"], "bad\u2028line\u2029end \uFFFD") << "invalid UTF-8 replaced";
}

TEST_F(ShellBridgeTest, ARequestFromAnyOtherOriginGetsNoReplyAndStartsNothing) {
  // Near misses of the editor origin by port, host name or scheme, plus "null" and an empty
  // origin; none may get a reply or start a recording.
  for (const char* origin : {"http://127.0.0.1:41235", "http://localhost:41234", "https://127.0.0.1:41234",
                             "http://evil.example", "null", ""}) {
    post(request("startRecording", {{"countdownSeconds", 0}}), origin);
    post(R"({"id": 1, "method": "getState"})", origin);
  }
  EXPECT_TRUE(webView->scripts.empty());
  EXPECT_TRUE(engines.made.empty());
  EXPECT_EQ(controller->state(), RecorderState::idle);

  // The second allowed origin is accepted too.
  post(R"({"id": 1, "method": "getState"})", "http://localhost:3091");  // the development page
  EXPECT_EQ(replies().size(), 1u);
}

TEST_F(ShellBridgeTest, WithoutAWebViewEventsAreDroppedAndLaterOnesArrive) {
  auto view = std::make_shared<FakeWebView>();
  // The bridge is given a view that is then destroyed; the request is still handled, and its reply
  // goes nowhere.
  bridge->setWebView(view);
  view.reset();  // the window closed
  post(request("startRecording", {}));
  // Completes the fake engine's start so the controller reaches recording.
  engines.last().finishStart();
  core.mainQueue->drain();
  EXPECT_EQ(controller->state(), RecorderState::recording) << "the request itself was handled";

  // With the fixture's view restored, the next reply shows the recording state reached meanwhile.
  bridge->setWebView(webView);
  post(R"({"id": 9, "method": "getState"})");
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies()[0].detail["result"]["state"], "recording");
}

// The window list, thumbnails and all, belongs to the page that asked: not to the page the
// window went on to, even the editor loaded again, and never to another site's page.
TEST_F(ShellBridgeTest, AReplyGoesOnlyToThePageLoadThatAskedAndStateOnlyToAnEditorPage) {
  // A deferred reply goes out only while the same page load is still shown. State goes to any page
  // showing an editor origin, even a newer load.
  struct Case {
    const char* name;
    WebView::Page shownWhenAnswered;
    bool replied, stateSent;
  };
  const Case cases[] = {
      {"still the page that asked", {1, kEditor}, true, true},
      {"the editor loaded again", {2, kEditor}, false, true},
      {"another site", {2, "https://evil.example"}, false, false},
      {"the fallback document", {2, ""}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    webView->page = {1, kEditor};
    webView->scripts.clear();
    // listCaptureSources defers its reply until pendingSources is called, which lets the shown
    // page change in between.
    post(R"({"id": 5, "method": "listCaptureSources"})");
    ASSERT_TRUE(pendingSources);
    webView->page = c.shownWhenAnswered;
    pendingSources(json{{"displays", json::array()}, {"windows", json::array()}});
    pendingSources = nullptr;
    core.mainQueue->drain();
    EXPECT_EQ(replies().size(), c.replied ? 1u : 0u);
    // The message claims the editor origin but is stamped with the page shown now; only an editor
    // page gets this reply.
    post(R"({"id": 6, "method": "getState"})", kEditor);  // posted by the page shown now
    EXPECT_EQ(replies().size(), (c.replied ? 1u : 0u) + (c.stateSent ? 1u : 0u));
    // Changing the error makes the controller push state, which only an editor page receives.
    controller->setLastError(c.name);
    core.mainQueue->drain();
    EXPECT_EQ(webView->events(ShellBridge::stateEvent).size(), c.stateSent ? 1u : 0u);
  }
}

TEST_F(ShellBridgeTest, EveryControllerChangeIsPushedWithTheValueAfterIt) {
  // The engine's folder becomes lastRecordingFolder once the recording ends.
  engines.configure = [](fakes::FakeRecordingEngine& e) { e.folder = "/v/Quillory/Recording A"; };
  record();
  auto pushes = webView->events(ShellBridge::stateEvent);
  ASSERT_FALSE(pushes.empty());
  using Ms = std::chrono::duration<double, std::milli>;
  // startedAtMs is the fake wall clock in milliseconds since the epoch, as a double.
  const double startedAtMs = std::chrono::duration_cast<Ms>(core.clock->wallNow().time_since_epoch()).count();
  EXPECT_EQ(pushes.back().detail, (json{{"state", "recording"},
                                        {"capturingSelf", false},
                                        {"lastError", nullptr},
                                        {"startedAtMs", startedAtMs},
                                        {"lastRecordingFolder", nullptr}}));

  webView->scripts.clear();
  // Stopping and finishing with the fake output must end in an idle push that names the finished
  // folder, with no other kind of event.
  controller->stop();
  finishStop(output(1000, 3));
  pushes = webView->events(ShellBridge::stateEvent);
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes.back().detail["state"], "idle");
  EXPECT_EQ(pushes.back().detail["lastRecordingFolder"], "/v/Quillory/Recording A");
  EXPECT_EQ(webView->events().size(), pushes.size()) << "only state events";

  webView->scripts.clear();
  // Nothing is injected during the call; the push waits for the queue.
  controller->setSelectedMicrophoneID("mic-2");  // a stored choice is announced too
  EXPECT_TRUE(webView->scripts.empty()) << "pushed from a later task, not inside the announcement";
  core.mainQueue->drain();
  EXPECT_EQ(webView->events(ShellBridge::stateEvent).size(), 1u);

  // With the bridge gone, a controller change pushes nothing.
  bridge.reset();
  controller->setLastError("after the bridge");
  core.mainQueue->drain();
  EXPECT_EQ(webView->events(ShellBridge::stateEvent).size(), 1u) << "a gone bridge pushes nothing";
}

TEST_F(ShellBridgeTest, APickAnswersLaterWithTheWindowOrCancelled) {
  // Without a picker, each pick is answered at once as cancelled.
  post(R"({"id": 1, "method": "pickWindow"})");  // no picker yet: every pick is cancelled
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies()[0].detail, (json{{"id", 1}, {"ok", true}, {"result", {{"cancelled", true}}}}));

  picker = std::make_shared<fakes::FakeWindowPicker>();
  makeBridge();
  webView->scripts.clear();
  post(R"({"id": 2, "method": "pickWindow"})");
  post(R"({"id": 3, "method": "getState"})");
  // The pick does not hold up the next request; only the getState reply has arrived.
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies()[0].detail["id"], 3) << "a later request is answered while the pick waits";
  // No window chosen is answered as cancelled, with the pick's own id.
  picker->answer(std::nullopt);
  core.mainQueue->drain();
  EXPECT_EQ(replies().back().detail, (json{{"id", 2}, {"ok", true}, {"result", {{"cancelled", true}}}}));

  post(R"({"id": 4, "method": "pickWindow"})");
  // A chosen window yields its id, app name and title.
  picker->answer(WindowPicking::Candidate{4294967295u, "Maps", "Lisbon"});
  core.mainQueue->drain();
  EXPECT_EQ(replies().back().detail,
            (json{{"id", 4},
                  {"ok", true},
                  {"result", {{"windowID", 4294967295u}, {"appName", "Maps"}, {"title", "Lisbon"}}}}));

  // A picker failure becomes an error reply.
  picker->failure = "The windows could not be listed.";
  post(R"({"id": 5, "method": "pickWindow"})");
  EXPECT_EQ(replies().back().detail,
            (json{{"id", 5}, {"ok", false}, {"error", "The windows could not be listed."}}));
}

TEST_F(ShellBridgeTest, CaptureSourcesAnswerFromTheMainQueueWithTheDocumentOrTheError) {
  post(R"({"id": 1, "method": "listCaptureSources"})");
  ASSERT_TRUE(pendingSources);
  EXPECT_TRUE(replies().empty());
  const json document = {{"displays", json::array()}, {"windows", json::array()}, {"apps", json::array()}};
  // Calling the completion outside the queue produces no reply until the main queue runs.
  pendingSources(document);  // as from the listing's own thread
  EXPECT_TRUE(replies().empty()) << "replies only from the main queue";
  core.mainQueue->drain();
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies()[0].detail, (json{{"id", 1}, {"ok", true}, {"result", document}}));

  post(R"({"id": 2, "method": "listCaptureSources"})");
  // A listing error becomes a failure reply with its text.
  pendingSources(fail("Cannot open display :9."));
  core.mainQueue->drain();
  EXPECT_EQ(replies().back().detail, (json{{"id", 2}, {"ok", false}, {"error", "Cannot open display :9."}}));

  post(R"({"id": 3, "method": "listCaptureSources"})");
  // A completion that outlives its bridge answers nothing when called.
  auto late = std::move(pendingSources);
  bridge.reset();
  late(document);
  core.mainQueue->drain();
  EXPECT_EQ(replies().size(), 2u) << "a gone bridge answers nothing";
}

TEST_F(ShellBridgeTest, ARecordingsFolderThatCannotBeListedFailsTheListing) {
  // A file sits where the recordings root should be, so listing fails with an error saying it
  // cannot be read.
  system->root = base / "Videos" / "Quillory.txt";  // a file where the folder should be
  std::ofstream(system->root) << "not a folder";
  post(request("listRecordings", {}));
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(replies()[0].detail["ok"], false);
  EXPECT_NE(replies()[0].detail["error"].get<std::string>().find("cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace quillory
