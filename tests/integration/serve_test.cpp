// `cmake --install` and `quillory serve` from the installed layout: the editor comes up,
// Ctrl-C stops it, and a recorder that is killed outright leaves no server behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "support/ProcessTree.hpp"

using namespace quillory::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The suite installs once into a temporary prefix that all its tests share. Each test gets its own
// state directory, so editor state never carries from one test to the next.
class Serve : public ::testing::Test {
 protected:
  // Held statically so the installation outlives each test; TearDownTestSuite deletes it, removing
  // the prefix.
  static inline TempDir* prefix = nullptr;
  static inline std::string installLog;

  // One installation for the whole suite: it copies the editor.
  static void SetUpTestSuite() {
    prefix = new TempDir;
    // QUILLORY_BUILD_DIR is a string literal joined at compile time. 2>&1 puts cmake's errors into
    // installLog as well.
    std::string command = "cmake --install '" QUILLORY_BUILD_DIR "' --prefix '" + prefix->path + "' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    char buf[4096];
    while (out && std::fgets(buf, sizeof buf, out)) installLog += buf;
    // If popen failed, status is -1 and the failure marker below is still added.
    int status = out ? ::pclose(out) : -1;
    // This marker is what the first test looks for, so its text and that search must stay in step.
    if (status != 0) installLog += "\n(cmake --install failed)";
  }
  static void TearDownTestSuite() {
    delete prefix;
    prefix = nullptr;
  }

  TempDir state;
  fs::path root() const { return prefix->path; }
  fs::path resources() const { return root() / "share/quillory"; }
  // Points state and recordings into the test's own directory, so a run never touches the user's.
  // The recordings directory is created before any launch.
  std::vector<std::string> env() const {
    fs::create_directories(fs::path(state.path) / "recordings");
    return {"XDG_STATE_HOME=" + state.path + "/state",
            "QUILLORY_RECORDINGS_DIR=" + state.path + "/recordings"};
  }
  // The editor servers running from this installation, found by the installed node's path followed
  // by a space. Tests use their count to see whether a server runs or has ended.
  std::vector<pid_t> servers() const {
    return processesWithCommandLine((resources() / "node").string() + " ");
  }
};

TEST_F(Serve, InstallLaysOutTheBinaryTheEditorWithoutDevelopmentDependenciesAndNode) {
  ASSERT_TRUE(installLog.find("failed") == std::string::npos) << installLog;
  EXPECT_TRUE(fs::exists(root() / "bin/quillory"));
  EXPECT_TRUE(fs::exists(resources() / "web/apps/web/server.js"));
  EXPECT_TRUE(fs::is_symlink(resources() / "node"));
  // access follows the symlink, so this checks that its target can be executed.
  EXPECT_EQ(::access((resources() / "node").c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(resources() / "web/apps/web/test")) << "the editor's tests stay behind";
  EXPECT_FALSE(fs::exists(resources() / "web/apps/web/node_modules/playwright-core"))
      << "development dependencies are pruned";
}

// Startup may take up to 90 s. The address is taken from the printed line, /home must answer 200,
// and exactly one server must run. After SIGINT, the binary must exit with 0, the server must go,
// and the port must stop answering.
TEST_F(Serve, PrintsTheEditorsAddressAndCtrlCStopsEverything) {
  SpawnedProcess serve({(root() / "bin/quillory").string(), "serve"}, env());
  auto line = serve.waitForLine("http://127.0.0.1:", 90s);
  ASSERT_TRUE(line) << serve.output();
  const std::string url = line->substr(line->find("http://"));
  auto page = httpGet(portOf(url), "/home");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(servers().size(), 1u);

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.wait(30s), 0);
  EXPECT_TRUE(waitUntil([&] { return servers().empty(); }, 20s));
  EXPECT_FALSE(httpGet(portOf(url), "/home"));
}

// SIGKILL cannot be caught, so nothing in the recorder can stop the server. The server's end here
// rests only on the watchdog.
TEST_F(Serve, KillingTheRecorderLeavesNoServerBehind) {
  SpawnedProcess serve({(root() / "bin/quillory").string(), "serve"}, env());
  auto line = serve.waitForLine("http://127.0.0.1:", 90s);
  ASSERT_TRUE(line) << serve.output();
  const std::string url = line->substr(line->find("http://"));
  ASSERT_EQ(servers().size(), 1u);

  ::kill(serve.pid(), SIGKILL);
  // Reaped at once, as a shell would: the watchdog's `kill -0` still sees a zombie.
  EXPECT_TRUE(serve.wait(10s));
  // Timed from the reaping, so the printed figure shows how long the watchdog took to notice.
  auto killedAt = std::chrono::steady_clock::now();
  // The watchdog looks every 2 seconds; allow a loaded machine far more.
  EXPECT_TRUE(waitUntil([&] { return servers().empty(); }, 30s));
  auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt);
  // The figure is printed for information only; the one limit enforced is the 30 s wait above.
  std::printf("server gone %lld ms after the recorder was killed\n", static_cast<long long>(took.count()));
  EXPECT_FALSE(httpGet(portOf(url), "/home"));
}

TEST_F(Serve, ABuildTreeHasNoPackagedEditorAndSaysSo) {
  // QUILLORY_BINARY is the build tree's binary, with no installed layout beside it. The test
  // expects exit status 69.
  SpawnedProcess serve({QUILLORY_BINARY, "serve"}, env());
  EXPECT_EQ(serve.wait(30s), 69);
}

}  // namespace
