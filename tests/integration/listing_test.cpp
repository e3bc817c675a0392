// The listings on desktops that the plain case does not show: text that is not UTF-8,
// several monitors, names in different Unicode forms, and windows of this very process.
// Checked from outside where a user meets them: the printed JSON of `quillory sources`,
// `quillory recordings` and `quillory record`.
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "library/CaptureSources.hpp"
#include "platform/linux/x11/X11ShareableContent.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

json sources(const std::string& environment = "") {
  const std::string text = commandOutput(environment + " " + QUILLORY_BINARY + " sources --no-thumbnails");
  return json::parse(text, nullptr, false);
}

bool listedWithHeight(unsigned long window, double minimumHeight) {
  auto content = lnx::X11ShareableContent().snapshot(true, false);
  if (!content) return false;
  for (const auto& w : content->windows)
    if (w.windowID == window) return w.frame.height >= minimumHeight;
  return false;
}

TEST(Listing, TextThatIsNotUtf8IsPrintedWithReplacementCharacters) {
  const std::string bad = "Caf\xe9 \xff", shown = "Caf\uFFFD \uFFFD";
  auto painter = spawnPainter({0x00FF00, bad, "QuilloryBadTitle", 200, 200, 400, 300});
  ASSERT_TRUE(painter);
  TempDir folders, roots;
  const fs::path folder = fs::path(folders.path) / ("Recording " + bad);
  fs::create_directories(folder);
  std::ofstream(folder / "recording.mov.part") << "unfinished";
  RecordProcess record(QUILLORY_BINARY, {"--seconds", "1"}, roots.path + "/" + bad);
  EXPECT_EQ(record.wait(120s), 0) << record.err();

  const struct {
    const char* what;
    std::string output;
    std::string expected;
  } cases[] = {
      {"a window title", commandOutput(std::string(QUILLORY_BINARY) + " sources --no-thumbnails"),
       "\"title\":\"" + shown + "\""},
      {"a recording folder's name",
       commandOutput("QUILLORY_RECORDINGS_DIR=" + shellQuoted(folders.path) + " " + QUILLORY_BINARY +
                     " recordings"),
       "\"name\":\"Recording " + shown + "\""},
      {"the recordings folder's path", record.out(), "/" + shown + "/Recording "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = json::parse(c.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << c.output;
    EXPECT_NE(doc.dump().find(c.expected), std::string::npos) << doc.dump();
  }
}

TEST(Listing, OneDisplayPerMonitorInRandROrderWithThePrimaryAsMain) {
  // Three monitors on one screen; only the middle one has the screen's output.
  const char* monitors =
      "xrandr --setmonitor QuilloryLeft 640/169x1080/286+0+0 none && "
      "xrandr --setmonitor QuilloryMiddle 800/211x1080/286+640+0 screen && "
      "xrandr --setmonitor QuilloryRight 480/127x1080/286+1440+0 none";
  struct Row {
    const char* what;
    const char* primary;  // shell command that changes the primary monitor, or ""
    int mainWidth;        // the main display's width; 0: the first listed
  };
  const Row rows[] = {
      {"no primary monitor", "", 0},
      {"the right one primary",
       "xrandr --delmonitor QuilloryRight && xrandr --setmonitor '*QuilloryRight' 480/127x1080/286+1440+0 "
       "none",
       480},
  };
  struct Restore {
    ~Restore() {
      shell(
          "xrandr --delmonitor QuilloryLeft; xrandr --delmonitor QuilloryMiddle; "
          "xrandr --delmonitor QuilloryRight");
    }
  } restore;
  ASSERT_EQ(shell(monitors), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (*row.primary) {
      ASSERT_EQ(shell(row.primary), 0);
    }
    // The server's order, as xrandr prints it: " 0: *QuilloryRight 480/127x1080/286+1440+0".
    std::vector<std::string> expected;
    std::istringstream lines(commandOutput("xrandr --listmonitors"));
    for (std::string line; std::getline(lines, line);) {
      auto colon = line.find(": ");
      if (colon == std::string::npos || line.starts_with("Monitors:")) continue;
      std::istringstream fields(line.substr(colon + 2));
      std::string name, geometry;
      fields >> name >> geometry;
      expected.push_back("Display " + geometry.substr(0, geometry.find('/')) + " \u00D7 1080");
    }
    ASSERT_EQ(expected.size(), 3u) << commandOutput("xrandr --listmonitors");

    auto doc = sources();
    ASSERT_TRUE(doc.is_object());
    std::vector<std::string> names;
    std::set<std::uint32_t> ids;
    for (const auto& d : doc["displays"]) {
      names.push_back(d["name"]);
      ids.insert(d["id"].get<std::uint32_t>());
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ids.size(), names.size()) << "each display has an id of its own";

    const std::uint32_t main = lnx::X11ShareableContent().mainDisplayID();
    std::size_t mainAt = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (row.mainWidth && names[i] == "Display " + std::to_string(row.mainWidth) + " \u00D7 1080")
        mainAt = i;
    ASSERT_LT(mainAt, doc["displays"].size());
    EXPECT_EQ(doc["displays"][mainAt]["id"], main);
  }
}

// Names compare by the code points of their canonical (composed) form: "É" written as E
// and a combining accent sorts as the one character it is, after every ASCII letter.
TEST(Listing, ApplicationsAndWindowsAreOrderedByTheCanonicalFormsOfTheirNames) {
  TempDir data;
  fs::create_directories(fs::path(data.path) / "applications");
  const std::pair<const char*, const char*> named[] = {
      {"QuilloryNameDecomposed", "E\u0301clair"},
      {"QuilloryNameComposed", "\u00C9tude"},
      {"QuilloryNameUpper", "Fjord"},
      {"QuilloryNameLower", "alder"},
  };
  std::vector<std::unique_ptr<Painter>> painters;
  for (const auto& [wmClass, name] : named) {
    std::ofstream(data.path + "/applications/" + wmClass + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\nStartupWMClass=" << wmClass
        << "\n";
    painters.push_back(
        spawnPainter({0x0000FF, wmClass, wmClass, 100 + 50 * int(painters.size()), 100, 300, 200}));
    ASSERT_TRUE(painters.back());
  }
  const std::vector<std::string> expected{"Fjord", "alder", "\u00C9clair", "\u00C9tude"};

  auto doc = sources("XDG_DATA_HOME=" + shellQuoted(data.path));
  ASSERT_TRUE(doc.is_object());
  std::vector<std::string> apps, windowOwners;
  for (const auto& app : doc["apps"])
    if (app["bundleID"].get<std::string>().starts_with("QuilloryName")) apps.push_back(app["name"]);
  for (const auto& w : doc["windows"])
    if (w["title"].get<std::string>().starts_with("QuilloryName")) windowOwners.push_back(w["appName"]);
  EXPECT_EQ(apps, expected);
  EXPECT_EQ(windowOwners, expected);
}

// Entries that name an application its windows do not spell out: found by a StartupWMClass
// in another case, by the program their Exec runs (named as the window's class, as
// xfce4-settings-manager's windows are, or as the window's process), each under its Name.
TEST(Listing, WindowsAreNamedByTheDesktopEntryThatRunsThem) {
  TempDir data;
  fs::create_directories(fs::path(data.path) / "applications");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  struct Row {
    const char* entryId;
    std::string entry;  // its keys besides Type and Name
    const char* wmClass;
    const char* name;
  } rows[] = {
      {"org.example.CaseApp", "Exec=true\nStartupWMClass=quillorycasedclass\n", "QuilloryCasedClass",
       "Cased Class"},
      {"org.example.settings-manager", "Exec=env LANG=C quilloryprogramclass --dialog %u\n",
       "Quilloryprogramclass", "Program Class"},
      {"org.example.Process", "Exec=\"" + self + "\" --window\n", "QuilloryByProcess", "By Process"},
  };
  std::vector<std::unique_ptr<Painter>> painters;
  for (const auto& row : rows) {
    std::ofstream(data.path + "/applications/" + row.entryId + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=" << row.name << "\n"
        << row.entry;
    painters.push_back(spawnPainter({0x00FF00, std::string("Named ") + row.wmClass, row.wmClass,
                                     100 + 50 * int(painters.size()), 100, 300, 200}));
    ASSERT_TRUE(painters.back());
  }

  auto doc = sources("XDG_DATA_HOME=" + shellQuoted(data.path));
  ASSERT_TRUE(doc.is_object());
  for (const auto& row : rows) {
    std::string owner;
    for (const auto& w : doc["windows"])
      if (w["title"] == std::string("Named ") + row.wmClass) owner = w["appName"];
    EXPECT_EQ(owner, row.name) << row.wmClass;
    bool listed = false;
    for (const auto& app : doc["apps"])
      listed = listed || (app["bundleID"] == row.entryId && app["name"] == row.name);
    EXPECT_TRUE(listed) << row.entryId;
  }
}

// This process's windows are the application's own, whatever WM_CLASS says: never
// offered, however large.
TEST(Listing, WindowsOfThisProcessAreNeverOffered) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  Window own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 300, 300, 500, 400, 0, 0, 0xFF0000);
  XClassHint klass{const_cast<char*>("quillory"), const_cast<char*>("Quillory")};
  XSetClassHint(dpy, own, &klass);
  XStoreName(dpy, own, "Quillory");
  XMapWindow(dpy, own);
  XSync(dpy, False);
  bool shown = false;
  for (int i = 0; i < 100 && !(shown = listedWithHeight(own, 400)); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(shown);

  auto content = lnx::X11ShareableContent().snapshot(true, false);
  ASSERT_TRUE(content);
  auto doc = CaptureSources::document(*content, "dev.brevant.quillory", nullptr, nullptr, false);
  for (const auto& w : doc["windows"]) EXPECT_NE(w["windowID"], own) << w.dump();
  for (const auto& app : doc["apps"]) EXPECT_NE(app["name"], "Quillory") << app.dump();
  XDestroyWindow(dpy, own);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace quillory::testing
