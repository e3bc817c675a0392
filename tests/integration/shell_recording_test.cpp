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

TEST(ShellRecording, StartAndStopOnThePageRecordAndListTheNewRecording) {
  TempDir dir;
  const fs::path resources = fs::path(dir.path) / "share/quillory";
  fs::create_directories(resources / "web/apps");
  fs::create_directory_symlink(QUILLORY_SOURCE_DIR "/web/apps/web", resources / "web/apps/web");
  fs::create_symlink(systemNode(), resources / "node");
  const fs::path recordings = fs::path(dir.path) / "recordings";
  fs::create_directories(recordings);
  // Web content exposes its accessibility tree once the session asks for it.
  shell(
      "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
      "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null");
  ASSERT_EQ(atspi_init() >= 0, true);

  SpawnedProcess app(
      {QUILLORY_BINARY},
      {"QUILLORY_RESOURCES=" + resources.string(), "QUILLORY_RECORDINGS_DIR=" + recordings.string(),
       "XDG_STATE_HOME=" + dir.path + "/state", "XDG_CONFIG_HOME=" + dir.path + "/config",
       "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1"});
  std::optional<Box> start;
  ASSERT_TRUE(waitUntil(
      [&] { return (start = findShowing(app.pid(), "push button", "Start recording")).has_value(); }, 120s))
      << app.output();
  click(*start);

  ASSERT_TRUE(
      waitUntil([&] { return findShowing(app.pid(), "push button", "Stop recording").has_value(); }, 60s))
      << app.output();
  // Past the countdown the recording has its folder, and Quillory's window makes way for
  // the HUD, whose Stop button sits at its trailing end, 8 points in, vertically centred.
  ASSERT_TRUE(waitUntil([&] { return !fs::is_empty(recordings); }, 60s)) << app.output();
  std::optional<Box> hud;
  ASSERT_TRUE(waitUntil([&] { return (hud = windowNamed("Quillory HUD")).has_value(); }, 30s));
  std::this_thread::sleep_for(2s);  // something to record
  click(Box{hud->x + hud->width - 8 - 40, hud->y, 40, hud->height});

  std::string folder;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (auto& entry : fs::directory_iterator(recordings))
          if (entry.is_directory())
            for (auto& file : fs::directory_iterator(entry.path()))
              if (file.path().extension() == ".mov") folder = entry.path().filename();
        return !folder.empty();
      },
      60s));
  EXPECT_TRUE(waitUntil([&] { return findShowing(app.pid(), "link", folder).has_value(); }, 60s))
      << "the page lists " << folder;
}

}  // namespace
