// The editor server under supervision, for real: the /bin/sh wrapper, Debian's node and the
// editor's own server.js, in this process's main loop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ChildProcess.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "shell/EmbeddedServer.hpp"
#include "support/ProcessTree.hpp"

using namespace quillory;
using namespace quillory::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Walks the PATH entries between colons and returns the first one holding an executable named
// node. For "/a:/b" it tries /a/node, then /b/node. The loop bound uses <= so the entry after the
// last colon is tried too, and an empty entry yields a bare "node". With PATH unset only /usr/bin
// is searched, and /usr/bin/node is the fallback when nothing matches.
fs::path systemNode() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
  for (std::size_t at = 0; at <= path.size();) {
    auto end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    fs::path candidate = fs::path(path.substr(at, end - at)) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "/usr/bin/node";
}

// A packaged layout whose parts are the real ones: R/node links to the system's node,
// R/web/apps/web to the editor in the source tree.
class EmbeddedServerLive : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path resources;

  // Each variable is overwritten so the server finds its resources, state and recordings inside
  // this test's temporary directory rather than wherever the caller's environment points.
  void SetUp() override {
    resources = fs::path(dir.path) / "share/quillory";
    fs::create_directories(resources / "web/apps");
    fs::create_directory_symlink(QUILLORY_SOURCE_DIR "/web/apps/web", resources / "web/apps/web");
    fs::create_symlink(systemNode(), resources / "node");
    fs::create_directories(fs::path(dir.path) / "recordings");
    setenv("QUILLORY_RESOURCES", resources.c_str(), 1);
    setenv("XDG_STATE_HOME", (fs::path(dir.path) / "state").c_str(), 1);
    setenv("QUILLORY_RECORDINGS_DIR", (fs::path(dir.path) / "recordings").c_str(), 1);
  }

  // The node process the wrapper started (its command line begins with R/node).
  std::vector<pid_t> servers() { return processesWithCommandLine((resources / "node").string() + " "); }

  // Reads the whole log; a log that cannot be opened reads as an empty string.
  std::string logText(EmbeddedServer& s) {
    std::ifstream in(s.logFilePath());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(EmbeddedServerLive, RunsTheEditorRestartsItOnANewPortWhenNodeIsKilledAndStopLeavesNothing) {
  Platform platform = lnx::makeLinuxPlatform();
  auto server = EmbeddedServer::make(EmbeddedServer::dependencies(platform));
  std::vector<std::string> seen;
  // Records the description of every state change; it is cleared before the kill so the comparison
  // below sees only the restart's transitions.
  auto observation = server->stateChanged.subscribe([&] { seen.push_back(server->state().description()); });
  ASSERT_TRUE(server->isPackaged());

  server->startIfPackaged();
  ASSERT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return server->url().has_value(); }, 90s))
      << server->state().description() << "\n"
      << logText(*server);
  const std::string first = *server->url();
  EXPECT_TRUE(first.starts_with("http://127.0.0.1:") && first.ends_with("/home")) << first;
  auto page = httpGet(portOf(first), "/home");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos) << "the editor's page";
  EXPECT_EQ(server->restartAttempts(), 0);
  EXPECT_FALSE(logText(*server).empty()) << "the server's output goes to the log";

  auto firstServers = servers();
  ASSERT_EQ(firstServers.size(), 1u);
  // The wrapper's pid is taken before the kill, since after the restart process() refers to the
  // new wrapper.
  const pid_t firstWrapper = server->process()->processIdentifier();
  seen.clear();
  // Only node is killed, not the wrapper, so the restart has to come from noticing node's death.
  ASSERT_EQ(::kill(firstServers[0], SIGKILL), 0);
  // The restart happens through the main queue, so the loop runs until the URL differs from the
  // first one.
  ASSERT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return server->url() && *server->url() != first; }, 90s))
      << server->state().description() << "\n"
      << logText(*server);
  const std::string second = *server->url();
  EXPECT_NE(portOf(second), portOf(first));
  EXPECT_EQ(seen, (std::vector<std::string>{"starting", "running(" + second + ")"}));
  auto again = httpGet(portOf(second), "/home");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_FALSE(httpGet(portOf(first), "/home")) << "the killed server is gone";
  // An empty process group means the old wrapper and every child it started have exited.
  EXPECT_TRUE(waitUntil([&] { return processGroupMembers(firstWrapper).empty(); }, 20s))
      << "the old wrapper's watchdog does not linger";

  const pid_t secondWrapper = server->process()->processIdentifier();
  // The main loop keeps running while the second wrapper's process group is awaited.
  server->stop();
  EXPECT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return processGroupMembers(secondWrapper).empty(); }, 30s));
  EXPECT_TRUE(servers().empty());
  EXPECT_FALSE(httpGet(portOf(second), "/home"));
  EXPECT_EQ(server->state(), EmbeddedServer::State::running(second)) << "stop() leaves the state alone";
}

// With the node link removed, startIfPackaged reports failure at once, before any loop runs, and
// no process object exists.
TEST_F(EmbeddedServerLive, AMissingNodeFailsWithoutStartingAnything) {
  fs::remove(resources / "node");
  Platform platform = lnx::makeLinuxPlatform();
  auto server = EmbeddedServer::make(EmbeddedServer::dependencies(platform));
  server->startIfPackaged();
  EXPECT_EQ(server->state(),
            EmbeddedServer::State::failed("The bundled Node runtime is missing from Resources."));
  EXPECT_FALSE(server->process());
}

}  // namespace
