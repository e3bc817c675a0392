// "Check for Updates…" in the running application, read over the session bus as the desktop
// sees GtkApplication's actions: enabled in an installed layout, disabled in a build tree.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"

using namespace quillory::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string actions =
    "gdbus call --session --dest dev.brevant.quillory --object-path /dev/brevant/quillory "
    "--method org.gtk.Actions.";

// "(true, …)" or "(false, …)", or empty while the application is not on the bus.
std::string describeCheckForUpdates() {
  return commandOutput(actions + "Describe check-for-updates 2>/dev/null");
}

void expectEnabled(const std::vector<std::string>& env, bool enabled) {
  SpawnedProcess app({QUILLORY_BINARY}, env);
  ASSERT_TRUE(waitUntil([] { return !describeCheckForUpdates().empty(); }, 90s)) << app.output();
  EXPECT_EQ(describeCheckForUpdates().starts_with("((true,"), enabled) << describeCheckForUpdates();
  ::kill(app.pid(), SIGTERM);
  EXPECT_TRUE(app.wait(30s));
}

TEST(UpdateMenu, CheckForUpdatesIsEnabledOnlyInAnInstalledQuillory) {
  TempDir dir;
  const fs::path resources = fs::path(dir.path) / "share/quillory";
  fs::create_directories(resources / "web/apps/web");
  fs::create_symlink(QUILLORY_SOURCE_DIR "/tests/integration/fixtures/shell-editor.mjs",
                     resources / "web/apps/web/server.js");
  fs::create_symlink("/usr/bin/node", resources / "node");
  const std::vector<std::string> common = {"XDG_STATE_HOME=" + dir.path + "/state",
                                           "XDG_CACHE_HOME=" + dir.path + "/cache",
                                           "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1"};
  {
    SCOPED_TRACE("build tree");
    expectEnabled(common, false);
  }
  {
    SCOPED_TRACE("installed");
    auto env = common;
    env.push_back("QUILLORY_RESOURCES=" + resources.string());
    expectEnabled(env, true);
  }
}

}  // namespace
