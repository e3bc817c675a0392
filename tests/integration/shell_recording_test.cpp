// A recording made the way a person makes one: `quillory` installed with the real editor,
// the page's Start and Stop buttons clicked with xdotool (found through the accessibility
// tree the web view exposes), and the new recording's folder listed on the page.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

using namespace quillory::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// A showing element of process `pid` with this role ("push button", "link") whose name
// begins with `name` (a link's name is all of its text), and where it is on the screen.
std::optional<Box> findShowing(pid_t pid, const std::string& role, const std::string& name) {
  std::optional<Box> found;
  std::function<void(AtspiAccessible*, int)> visit = [&](AtspiAccessible* node, int depth) {
    if (found || depth > 40) return;
    g_autofree char* nodeRole = atspi_accessible_get_role_name(node, nullptr);
    g_autofree char* nodeName = atspi_accessible_get_name(node, nullptr);
    if (nodeRole && nodeName && role == nodeRole && std::string_view(nodeName).starts_with(name)) {
      AtspiStateSet* states = atspi_accessible_get_state_set(node);
      bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
      g_object_unref(states);
      if (AtspiComponent* component = showing ? atspi_accessible_get_component_iface(node) : nullptr) {
        if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
          if (r->width > 0 && r->height > 0) found = Box{r->x, r->y, r->width, r->height};
          g_free(r);
        }
        g_object_unref(component);
      }
      return;
    }
    int n = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < n && !found; ++i)
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
        visit(child, depth + 1);
        g_object_unref(child);
      }
  };
  AtspiAccessible* desktop = atspi_get_desktop(0);
  int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    // The page lives in a web process of its own, a child of the application.
    pid_t owner = static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr));
    bool ours = owner == pid || [&] {
      auto status = fs::path("/proc") / std::to_string(owner) / "stat";
      FILE* f = std::fopen(status.c_str(), "r");
      if (!f) return false;
      int ppid = 0;
      bool ok = std::fscanf(f, "%*d %*s %*c %d", &ppid) == 1;
      std::fclose(f);
      return ok && ppid == pid;
    }();
    if (ours) visit(app, 0);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// A visible window with exactly this title, as xdotool sees it.
std::optional<Box> windowNamed(const std::string& title) {
  std::string out = commandOutput("xdotool search --onlyvisible --name '^" + title +
                                  "$' getwindowgeometry --shell 2>/dev/null");
  Box b;
  int found = 0;
  for (auto [key, field] :
       {std::pair{"X=", &b.x}, {"Y=", &b.y}, {"WIDTH=", &b.width}, {"HEIGHT=", &b.height}})
    if (auto at = out.find(std::string("\n") + key); at != std::string::npos || out.starts_with(key)) {
      *field = std::atoi(out.c_str() + (at == std::string::npos ? 0 : at + 1) + std::strlen(key));
      ++found;
    }
  return found == 4 ? std::optional(b) : std::nullopt;
}

void click(const Box& b) {
  shell("xdotool mousemove " + std::to_string(b.x + b.width / 2) + " " + std::to_string(b.y + b.height / 2) +
        " click 1");
}

// Quillory installed with the real editor, its window up, recording into a folder of its own.
struct Editor {
  Editor() {
    const fs::path resources = fs::path(dir.path) / "share/quillory";
    fs::create_directories(resources / "web/apps");
    fs::create_directory_symlink(QUILLORY_SOURCE_DIR "/web/apps/web", resources / "web/apps/web");
    fs::create_symlink(systemNode(), resources / "node");
    fs::create_directories(recordings);
    // Web content exposes its accessibility tree once the session asks for it.
    shell(
        "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
        "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null");
    EXPECT_GE(atspi_init(), 0);
    app = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{QUILLORY_BINARY},
        std::vector<std::string>{
            "QUILLORY_RESOURCES=" + resources.string(), "QUILLORY_RECORDINGS_DIR=" + recordings.string(),
            "XDG_STATE_HOME=" + dir.path + "/state", "XDG_CONFIG_HOME=" + dir.path + "/config",
            "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1"});
  }
  // The page's element once it shows (the first load of the page takes a while).
  std::optional<Box> waitFor(const std::string& role, const std::string& name,
                             std::chrono::seconds timeout = 120s) {
    std::optional<Box> found;
    waitUntil([&] { return (found = findShowing(app->pid(), role, name)).has_value(); }, timeout);
    return found;
  }
  // Stops the recording on the HUD's Stop button, at its trailing end, 8 points in,
  // vertically centred, once it has run a little; the new recording's folder name.
  std::string stopOnTheHUD() {
    // Past the countdown the recording has its folder, and Quillory's window makes way for
    // the HUD.
    EXPECT_TRUE(waitUntil([&] { return !fs::is_empty(recordings); }, 60s)) << app->output();
    std::optional<Box> hud;
    EXPECT_TRUE(waitUntil([&] { return (hud = windowNamed("Quillory HUD")).has_value(); }, 30s));
    if (!hud) return {};
    std::this_thread::sleep_for(2s);  // something to record
    click(Box{hud->x + hud->width - 8 - 40, hud->y, 40, hud->height});
    std::string folder;
    EXPECT_TRUE(waitUntil(
        [&] {
          // The movie is renamed into place first; the timeline follows it.
          for (auto& entry : fs::directory_iterator(recordings))
            if (entry.is_directory() && fs::exists(entry.path() / "recording.mov") &&
                fs::exists(entry.path() / "recording.sidecar.json"))
              folder = entry.path().filename();
          return !folder.empty();
        },
        60s));
    return folder;
  }

  TempDir dir;
  const fs::path recordings = fs::path(dir.path) / "recordings";
  std::unique_ptr<SpawnedProcess> app;
};

TEST(ShellRecording, StartAndStopOnThePageRecordAndListTheNewRecording) {
  Editor editor;
  auto start = editor.waitFor("push button", "Start recording");
  ASSERT_TRUE(start) << editor.app->output();
  click(*start);

  ASSERT_TRUE(editor.waitFor("push button", "Stop recording", 60s)) << editor.app->output();
  const std::string folder = editor.stopOnTheHUD();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(editor.waitFor("link", folder, 60s)) << "the page lists " << folder;
}

// "Pick a window on screen" puts up the picker; the window whose card's button is clicked is
// the one the page then records.
TEST(ShellRecording, ThePickedWindowIsTheOneRecorded) {
  Editor editor;
  ASSERT_TRUE(editor.waitFor("push button", "Pick a window on screen")) << editor.app->output();
  // Quillory's window on the left and the window to pick beside it: a click on the page
  // raises Quillory's window, which must not cover that one.
  shell("xdotool search --onlyvisible --name '^Quillory$' windowmove 0 0");
  std::optional<Box> pick;
  ASSERT_TRUE(waitUntil(
      [&] {
        pick = findShowing(editor.app->pid(), "push button", "Pick a window on screen");
        return pick && pick->x + pick->width < 1300;
      },
      30s));
  auto painter = spawnPainter(
      {.rgb = 0xFF0000, .title = "Picked Painter", .x = 1350, .y = 150, .width = 500, .height = 400});
  ASSERT_TRUE(painter);
  auto frame = windowFrame(painter->window());
  ASSERT_TRUE(frame);

  click(*pick);
  ASSERT_TRUE(editor.waitFor("push button", "Click a window", 30s)) << "the page waits for the pick";
  // The card is centred on the window; its button's middle lies 50 points below the
  // window's (the card 172 high, the button 36 high with its foot 18 above the card's).
  const int buttonX = frame->x + frame->width / 2, buttonY = frame->y + frame->height / 2 + 50;
  shell("xdotool mousemove " + std::to_string(buttonX) + " " + std::to_string(buttonY));
  ASSERT_TRUE(waitUntil([&] { return near(screenPixel(buttonX - 80, buttonY), 0xFF7A3D, 12); }, 60s))
      << "the card's button shows";
  shell("xdotool click 1");
  ASSERT_TRUE(editor.waitFor("push button", "Pick a window on screen", 60s)) << "the page has its answer";

  auto start = editor.waitFor("push button", "Start recording");
  ASSERT_TRUE(start);
  click(*start);
  const std::string folder = editor.stopOnTheHUD();
  ASSERT_FALSE(folder.empty());
  nlohmann::json doc;
  ASSERT_TRUE(waitUntil(
      [&] {
        doc = nlohmann::json::parse(
            fileText((editor.recordings / folder / "recording.sidecar.json").string()), nullptr, false);
        return doc.is_object();
      },
      30s))
      << "the timeline is written";
  const auto& rect = doc["media"]["captureRect"];
  EXPECT_EQ(rect["x"], frame->x) << rect;
  EXPECT_EQ(rect["y"], frame->y) << rect;
  EXPECT_EQ(rect["width"], frame->width) << rect;
  EXPECT_EQ(rect["height"], frame->height) << rect;
}

}  // namespace
