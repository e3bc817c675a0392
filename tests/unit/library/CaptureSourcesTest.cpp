/*
 * Unit tests for CaptureSources::document, which turns a ShareableContentSnapshot into JSON with
 * displays, windows and apps, plus snapshot's error passing, base64 and
 * CaptureEngine::microphones. Fake window images and a fake image codec stand behind thumbnails
 * and icons. They record captures, icon requests and sessions, and can be told to fail. The app
 * and window helpers default to values that pass every filter (800 × 600, titled, on screen, layer
 * 0), so each test changes only what it checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/CaptureEngine.hpp"
#include "fakes/FakeCapture.hpp"
#include "fakes/FakeSources.hpp"
#include "library/CaptureSources.hpp"

namespace quillory {
namespace {

using fakes::decodedDataURL;
using nlohmann::json;

// The identifier given as our own. Windows whose owner has it are left out.
const std::string own = "dev.brevant.quillory";

ShareableApplication app(const std::string& id, const std::string& name, pid_t pid) {
  return {id, name, pid};
}

// Every window has its origin at (10, 20). Only width, height, title, visibility and layer vary.
ShareableWindow window(std::uint32_t id, std::optional<ShareableApplication> owner, double w = 800,
                       double h = 600, std::optional<std::string> title = "Window", bool onScreen = true,
                       int layer = 0) {
  ShareableWindow win;
  win.windowID = id;
  win.frame = {10, 20, w, h};
  win.title = std::move(title);
  win.owningApplication = std::move(owner);
  win.isOnScreen = onScreen;
  win.windowLayer = layer;
  return win;
}

// Returns the window identifiers in document order, so tests can check filtering and sorting
// together.
std::vector<std::uint32_t> windowIDs(const json& doc) {
  std::vector<std::uint32_t> ids;
  for (const auto& w : doc.at("windows")) ids.push_back(w.at("windowID").get<std::uint32_t>());
  return ids;
}
std::vector<std::string> appIDs(const json& doc) {
  std::vector<std::string> ids;
  for (const auto& a : doc.at("apps")) ids.push_back(a.at("bundleID").get<std::string>());
  return ids;
}

class Sources : public ::testing::Test {
 protected:
  // Passes our identifier and whether thumbnails are wanted, over the fixture's content and fakes.
  json document(const std::optional<std::string>& ownID = own, bool thumbnails = true) {
    return CaptureSources::document(content, ownID, &images, &codec, thumbnails);
  }
  ShareableContentSnapshot content;
  fakes::FakeWindowImages images;
  fakes::FakeImageCodec codec;
  const ShareableApplication editor = app("org.example.Editor", "Editor", 100);
  const ShareableApplication self = app(own, "Quillory", 200);
};

TEST_F(Sources, FiltersKeepOrdinaryTitledWindowsOfAtLeast160Points) {
  content.windows = {
      window(1, editor, 160, 160),                                                  // exactly the minimum
      window(2, editor, 159, 400),                                                  // too narrow
      window(3, editor, 400, 159),                                                  // too low
      window(4, app("org.example.Dock", "Dock", 101), 800, 600, "Dock", true, 20),  // not layer 0
      window(5, app("org.example.Untitled", "Untitled", 102), 800, 600, ""),
      window(6, app("org.example.Nameless", "Nameless", 103), 800, 600, std::nullopt),
      window(7, self),  // our own
      window(8, editor, 1920, 1080),
  };
  auto doc = document();
  EXPECT_EQ(windowIDs(doc), (std::vector<std::uint32_t>{1, 8}));
  // Filtered windows contribute no application either.
  EXPECT_EQ(appIDs(doc), (std::vector<std::string>{"org.example.Editor"}));
}

TEST_F(Sources, AWindowWithoutOwnerIsUnknownAndAddsNoApplication) {
  content.windows = {window(1, std::nullopt), window(2, editor)};
  auto doc = document();
  // An owner-less window lists as "Unknown" but sorts by an empty owner name, so it comes before
  // "Editor". It adds no app entry.
  ASSERT_EQ(windowIDs(doc), (std::vector<std::uint32_t>{1, 2}));  // "" sorts before "Editor"
  EXPECT_EQ(doc["windows"][0]["appName"], "Unknown");
  EXPECT_EQ(appIDs(doc), (std::vector<std::string>{"org.example.Editor"}));
  // Without an identifier of our own, an owner-less window counts as ours.
  EXPECT_EQ(windowIDs(document(std::nullopt)), (std::vector<std::uint32_t>{2}));
}

// On screen first: Editor (5), Zed (4), alpha (1, 6), Éclair (3), since U+00C9 follows every ASCII
// letter. Then off screen: Editor (7), Zed (2). Apps come out in the same name order, once each.
TEST_F(Sources, OnScreenFirstThenOwnerNamesByCodePoint) {
  auto zed = app("dev.zed", "Zed", 1), alpha = app("org.alpha", "alpha", 2),
       eclair = app("fr.eclair", "\u00C9clair", 3);
  content.windows = {
      window(1, alpha),
      window(2, zed, 800, 600, "Zed off", false),
      window(3, eclair),
      window(4, zed),
      window(5, editor),
      window(6, alpha),
      window(7, editor, 800, 600, "Editor off", false),
  };
  auto doc = document();
  // Uppercase Latin < lowercase < accented; windows of one application keep their order.
  EXPECT_EQ(windowIDs(doc), (std::vector<std::uint32_t>{5, 4, 1, 6, 3, 7, 2}));
  EXPECT_EQ(appIDs(doc),
            (std::vector<std::string>{"org.example.Editor", "dev.zed", "org.alpha", "fr.eclair"}));
}

TEST_F(Sources, FortyWindowsAtMostYetEveryApplication) {
  // 45 windows of "Bulk" off screen first in the list, then 5 of "Late" on screen: the
  // on-screen ones lead; "Zulu", whose only window falls beyond the 40, is still an app.
  auto bulk = app("org.bulk", "Bulk", 1), late = app("org.late", "Late", 2),
       zulu = app("org.zulu", "Zulu", 3);
  // 44 Bulk windows, then Zulu's one, all off screen, then 5 Late windows on screen. Sorted, that
  // is 200..204, then Bulk's 100..143, then 999. The first 40 end at Bulk's 134.
  for (std::uint32_t i = 0; i < 44; ++i)
    content.windows.push_back(window(100 + i, bulk, 800, 600, "Bulk", false));
  content.windows.push_back(window(999, zulu, 800, 600, "Zulu", false));
  for (std::uint32_t i = 0; i < 5; ++i) content.windows.push_back(window(200 + i, late));
  auto doc = document();
  auto ids = windowIDs(doc);
  ASSERT_EQ(ids.size(), 40u);
  EXPECT_EQ(std::vector<std::uint32_t>(ids.begin(), ids.begin() + 5),
            (std::vector<std::uint32_t>{200, 201, 202, 203, 204}));
  EXPECT_EQ(ids.back(), 134u);
  // Thumbnails are captured only for the 40 listed windows.
  EXPECT_EQ(images.captures.size(), 40u);  // thumbnails only for what is listed
  EXPECT_EQ(appIDs(doc), (std::vector<std::string>{"org.bulk", "org.late", "org.zulu"}));
}

// Two windows with the same bundle identifier but different names and pids give one app entry. Its
// name and icon come from the first window's owner, pid 100.
TEST_F(Sources, OneEntryPerApplicationDecidedByItsFirstWindow) {
  auto first = app("org.example.Editor", "Editor", 100),
       second = app("org.example.Editor", "Editor (2)", 555);
  content.windows = {window(1, first), window(2, second)};
  auto doc = document();
  ASSERT_EQ(doc["apps"].size(), 1u);
  EXPECT_EQ(doc["apps"][0]["name"], "Editor");
  ASSERT_EQ(images.iconRequests.size(), 1u);
  EXPECT_EQ(images.iconRequests[0].processID, 100);
  // decodedDataURL returns the fake codec's description of what it encoded, here a PNG fitted to
  // 32 × 32.
  EXPECT_EQ(decodedDataURL(doc["apps"][0]["icon"]), "PNG 32x32");  // a 48-pixel icon fitted to 32
  EXPECT_TRUE(doc["apps"][0]["icon"].get<std::string>().starts_with("data:image/png;base64,"));
}

TEST_F(Sources, ThumbnailsAre320WideWithTheHeightTruncated) {
  // Height is scaled to width 320 and truncated: 400 × 320 / 640 = 200, 333 × 320 / 1000 = 106.56
  // → 106, and 2000 × 320 / 160 = 4000, so narrow windows are scaled up.
  content.windows = {window(1, editor, 640, 400), window(2, editor, 1000, 333), window(3, editor, 160, 2000)};
  auto doc = document();
  ASSERT_EQ(images.captures.size(), 3u);
  const std::pair<int, int> expected[] = {{320, 200}, {320, 106}, {320, 4000}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(images.captures[i].width, expected[i].first);
    EXPECT_EQ(images.captures[i].height, expected[i].second);
  }
  auto thumbnail = doc["windows"][1]["thumbnail"].get<std::string>();
  EXPECT_TRUE(thumbnail.starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(decodedDataURL(thumbnail), "JPEG 320x106 q0.6");
  // All captures share one image session, closed before the document is returned.
  EXPECT_EQ(images.sessionsOpened, 1);  // one session, closed before the document returns
  EXPECT_EQ(images.sessionsOpen, 0);
}

TEST_F(Sources, FailedImagesLeaveOnlyTheirKeyOut) {
  auto other = app("org.other", "Other", 7);
  content.windows = {window(1, editor), window(2, other)};
  // Window 2's capture and org.other's icon fail. Only those two keys are left out, and the
  // entries stay.
  images.picturelessWindows = {2};
  images.iconlessApplications = {"org.other"};
  auto doc = document();
  EXPECT_TRUE(doc["windows"][0].contains("thumbnail"));
  EXPECT_FALSE(doc["windows"][1].contains("thumbnail"));
  EXPECT_EQ(doc["windows"][1].size(), 3u);
  EXPECT_TRUE(doc["apps"][0].contains("icon"));
  EXPECT_FALSE(doc["apps"][1].contains("icon"));

  codec.failJPEG = codec.failPNG = true;
  doc = document();
  for (const auto& w : doc["windows"]) EXPECT_FALSE(w.contains("thumbnail"));
  for (const auto& a : doc["apps"]) EXPECT_FALSE(a.contains("icon"));

  codec.failJPEG = false;
  // A session that cannot open still lists every window, just without thumbnails.
  images.sessionError = Error("no X server");
  EXPECT_EQ(document()["windows"].size(), 2u);  // still listed, without thumbnails

  images.sessionError.reset();
  images.captures.clear();
  // With thumbnails off, no capture is attempted at all.
  doc = document(own, /*thumbnails=*/false);
  EXPECT_TRUE(images.captures.empty());
  EXPECT_FALSE(doc["windows"][0].contains("thumbnail"));
}

TEST_F(Sources, DisplaysAsListedAndEmptyListsStillPresent) {
  // Displays keep their listed order. Each name is "Display", the width, a multiplication sign and
  // the height.
  content.displays = {{42, 1512, 982, {0, 0, 1512, 982}}, {7, 1920, 1080, {1512, 0, 1920, 1080}}};
  auto doc = document();
  // Three keys with no chooser entry: displays, windows and apps, the last two present even when
  // empty.
  EXPECT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc["displays"], json::parse(R"([{"id": 42, "name": "Display 1512 \u00d7 982"},
                                              {"id": 7, "name": "Display 1920 \u00d7 1080"}])"));
  EXPECT_TRUE(doc["windows"].is_array() && doc["windows"].empty());
  EXPECT_TRUE(doc["apps"].is_array() && doc["apps"].empty());
}

// systemChooser appears only when the snapshot says the chooser picks windows. Its note mentions
// applications, and the displays are still listed.
TEST_F(Sources, WhereTheSystemsChooserPicksWindowsTheDocumentSaysSo) {
  content.displays = {{42, 1280, 720, {0, 0, 1280, 720}}};
  EXPECT_FALSE(document().contains("systemChooser"));
  content.chooserPicksWindows = true;
  auto doc = document();
  ASSERT_TRUE(doc.contains("systemChooser"));
  EXPECT_EQ(doc["systemChooser"]["windows"], true);
  EXPECT_NE(doc["systemChooser"]["note"].get<std::string>().find("application"), std::string::npos);
  EXPECT_EQ(doc["displays"].size(), 1u);
}

TEST(CaptureSourcesSnapshot, PassesTheQueryErrorOnUnchanged) {
  fakes::FakeCapturePlatform fake;
  fake.content->failure = Error("The X display cannot be opened.");
  CaptureSources::Dependencies sources{fake.content, fake.system};
  std::optional<Result<json>> answer;
  // With these fakes the callback has already run when snapshot returns, so answer can be checked
  // at once.
  CaptureSources::snapshot(sources, [&](Result<json> r) { answer = std::move(r); });
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().localizedDescription(), "The X display cannot be opened.");

  fake.content->failure.reset();
  fake.content->snapshot.windows = {window(9, app("org.x", "X", 3))};
  // The snapshot's window gets a thumbnail only once window images and a codec are supplied.
  sources.windowImages = std::make_shared<fakes::FakeWindowImages>();
  sources.imageCodec = std::make_shared<fakes::FakeImageCodec>();
  CaptureSources::snapshot(sources, [&](Result<json> r) { answer = std::move(r); });
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(windowIDs(**answer), (std::vector<std::uint32_t>{9}));
  EXPECT_TRUE((**answer)["windows"][0].contains("thumbnail"));
}

TEST(CaptureSourcesBase64, StandardAlphabetWithPadding) {
  // Standard alphabet with '=' padding: one byte gives two characters plus "==", two give three
  // plus "=", three give four, and empty input gives an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : cases)
    EXPECT_EQ(CaptureSources::base64(std::vector<std::uint8_t>(in.begin(), in.end())), out);
}

TEST(CaptureEngineMicrophones, DefaultFlagFollowsTheSystemDefault) {
  // The fake offers two devices by default, the first of them the system default.
  fakes::FakeAudioDevices devices;
  auto mics = CaptureEngine::microphones(devices);
  ASSERT_EQ(mics.size(), 2u);
  EXPECT_EQ(mics[0], (CaptureEngine::Microphone{"mic-1", "Built-in Microphone", true}));
  EXPECT_EQ(mics[1], (CaptureEngine::Microphone{"mic-2", "USB Microphone", false}));

  devices.defaultID.reset();
  // Without a default identifier, no microphone is marked default. Without devices, the list is
  // empty.
  for (const auto& m : CaptureEngine::microphones(devices)) EXPECT_FALSE(m.isDefault);
  devices.devices.clear();
  EXPECT_TRUE(CaptureEngine::microphones(devices).empty());
}

}  // namespace
}  // namespace quillory
