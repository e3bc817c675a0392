// The Linux backends the editor server's supervision runs on: HTTP through libsoup on the
// main loop, children through GLib's spawn, listening sockets on the loopback interface.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/AppDirectories.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/HttpClient.hpp"
#include "platform/LoopbackListener.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "platform/linux/http/SoupHttpClient.hpp"
#include "support/ProcessTree.hpp"

using namespace quillory;
using namespace quillory::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A missing file gives an empty string, so the polling loops below simply try again.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServerPlatform : public ::testing::Test {
 protected:
  // A fresh platform for each test, so main queues and listeners are never shared between tests.
  Platform platform = lnx::makeLinuxPlatform();
  std::unique_ptr<SpawnedProcess> standIn_;

  // The HTTP stand-in's "http://127.0.0.1:PORT", or nothing when it did not start.
  std::string startStandIn() {
    // Node is found through env, so PATH decides which node runs the fixture.
    standIn_ = std::make_unique<SpawnedProcess>(std::vector<std::string>{
        "/usr/bin/env", "node", QUILLORY_SOURCE_DIR "/tests/integration/fixtures/http-stand-in.mjs"});
    auto line = standIn_->waitForLine("listening", 30s);
    return line ? "http://127.0.0.1:" + line->substr(line->find(' ') + 1) : std::string();
  }

  // Sends a request, then pumps the main loop for up to 30 s until the completion arrives. It
  // checks that the completion ran on the main thread and returns the result, or a "no answer"
  // failure if nothing came. It uses the platform's client unless another is given.
  Result<HttpResponse> get(const std::string& url, std::chrono::nanoseconds timeout,
                           std::chrono::milliseconds* elapsed = nullptr, HttpClient* client = nullptr) {
    std::optional<Result<HttpResponse>> answer;
    bool onMain = false;
    auto start = std::chrono::steady_clock::now();
    (client ? client : platform.http.get())->get(url, timeout, [&](Result<HttpResponse> r) {
      onMain = platform.mainQueue->isMainThread();
      answer = std::move(r);
    });
    // Completions must be asynchronous. An answer already present here would mean the callback ran
    // inside get().
    EXPECT_FALSE(answer) << "completions never arrive inside get()";
    EXPECT_TRUE(runMainLoopUntil(
        *platform.mainQueue, [&] { return answer.has_value(); }, 30s));
    // The elapsed time includes the main-loop pumping, which is where a timeout is delivered.
    if (elapsed)
      *elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(onMain);
    return answer.value_or(fail("no answer"));
  }
};

TEST_F(ServerPlatform, HttpFollowsRedirectsReportsStatusesAndGivesUpAtTheTimeout) {
  const std::string base = startStandIn();
  ASSERT_FALSE(base.empty()) << standIn_->output();

  auto moved = get(base + "/moved", 5s);
  ASSERT_TRUE(moved) << moved.error().localizedDescription();
  EXPECT_EQ(moved->statusCode, 200) << "302 to a page that answers 200";
  auto missing = get(base + "/nothing-here", 5s);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->statusCode, 404);

  std::chrono::milliseconds elapsed{};
  // The 900 ms floor leaves slack for timer granularity. The 20 s ceiling shows the client's 1 s
  // timeout fired, not the 30 s loop limit in get().
  auto slow = get(base + "/slow", 1s, &elapsed);
  EXPECT_FALSE(slow);
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 20s);

  // Port 0 lets the system choose a port. Leaving the block closes the socket, so the port is free
  // but nothing listens on it.
  std::uint16_t closedPort = 0;
  {
    auto listener = platform.loopbackListeners->listen(0);
    ASSERT_TRUE(listener) << listener.error().localizedDescription();
    closedPort = (*listener)->port();
  }
  auto refused = get("http://127.0.0.1:" + std::to_string(closedPort) + "/home", 5s);
  EXPECT_FALSE(refused) << "nothing listens on a port whose socket was closed";
  // A malformed URL must come back as an error rather than a response.
  EXPECT_FALSE(get("not a url", 1s));
}

// Binds 127.0.0.1:port or 0.0.0.0:port as an eager neighbour would (address and port reuse
// on); the errno, 0 when it got the port.
int bindAsNeighbour(std::uint16_t port, bool anyAddress) {
  // Errors from socket and setsockopt are not checked; only bind's result counts.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // errno is read before close, which could otherwise overwrite it.
  int error = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// The editor's port is the recorder's from the moment it is chosen: no one else can bind
// it while the socket is open, and the child it is handed to serves on it.
TEST_F(ServerPlatform, ALoopbackListenerKeepsItsPortForTheChildItIsHandedTo) {
  auto listener = platform.loopbackListeners->listen(0);
  ASSERT_TRUE(listener) << listener.error().localizedDescription();
  const std::uint16_t port = (*listener)->port();
  EXPECT_GT(port, 0);
  // Both the loopback and the wildcard address must be refused on the listener's port.
  EXPECT_EQ(bindAsNeighbour(port, false), EADDRINUSE);
  EXPECT_EQ(bindAsNeighbour(port, true), EADDRINUSE);
  auto again = platform.loopbackListeners->listen(port);
  ASSERT_FALSE(again);
  // The error must name the address and port that could not be had.
  EXPECT_NE(again.error().localizedDescription().find("127.0.0.1:" + std::to_string(port)), std::string::npos)
      << again.error().localizedDescription();

  ChildProcessSpec server;
  server.executable = systemNode();
  // The script serves on descriptor 3, so the launch must hand the listening socket to the child
  // at that descriptor.
  server.arguments = {"-e",
                      "require('http').createServer((q, s) => s.end('served on ' + q.socket.localPort))"
                      ".listen({ fd: 3 })"};
  server.listeningSocket = (*listener)->descriptor();
  bool ended = false;
  auto child = platform.childProcesses->launch(server, [&] { ended = true; });
  ASSERT_TRUE(child) << child.error().localizedDescription();
  Result<HttpResponse> page = fail("not asked");
  // Node needs time to start, so the request is retried up to 100 times, 100 ms apart.
  for (int attempt = 0; attempt < 100 && !page; ++attempt) {
    page = get("http://127.0.0.1:" + std::to_string(port) + "/", 5s);
    if (!page) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(page) << page.error().localizedDescription();
  // The body carries the port the connection arrived on, which shows it is the child answering on
  // the listener's port.
  EXPECT_EQ(page->body, "served on " + std::to_string(port));
  (*child)->terminate();
  // The end callback runs on the main loop, so it is pumped until the callback fires.
  EXPECT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return ended; }, 30s));
}

// An answer is held in memory, so one past the client's limit is refused, announced or not;
// one at the limit arrives whole.
TEST_F(ServerPlatform, HttpRefusesAnswersLargerThanItsLimit) {
  const std::string base = startStandIn();
  ASSERT_FALSE(base.empty()) << standIn_->output();
  // The limit is 1 MiB (1024 * 1024 bytes), and the refusal message must say "larger than 1 MB".
  constexpr std::size_t limit = 1024 * 1024;
  // A separate client with its own size limit, sharing the platform's main queue.
  lnx::SoupHttpClient client(platform.mainQueue, limit);
  struct Case {
    std::string path;
    bool arrives;
  } cases[] = {
      {"/bytes/" + std::to_string(limit), true},
      {"/chunked/" + std::to_string(limit), true},
      {"/bytes/" + std::to_string(limit + 1), false},
      {"/chunked/" + std::to_string(3 * limit), false},
  };
  for (const auto& c : cases) {
    auto answer = get(base + c.path, 20s, nullptr, &client);
    if (c.arrives) {
      ASSERT_TRUE(answer) << c.path << ": " << answer.error().localizedDescription();
      EXPECT_EQ(answer->body.size(), limit) << c.path;
      EXPECT_EQ(answer->body.find_first_not_of('q'), std::string::npos) << c.path;
    } else {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_NE(answer.error().localizedDescription().find("larger than 1 MB"), std::string::npos)
          << answer.error().localizedDescription();
    }
  }
  // The same client is used again after the refusals and must still read a small answer whole,
  // through a redirect.
  auto home = get(base + "/moved", 5s, nullptr, &client);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->body, "home") << "a small answer is read whole after a redirect";
}

// The editor's server is polled on this machine: a proxy from the environment (here one
// where nothing listens) must not stand between them.
TEST_F(ServerPlatform, LoopbackRequestsNeverGoThroughAProxy) {
  const std::string base = startStandIn();
  ASSERT_FALSE(base.empty()) << standIn_->output();
  // Both spellings are set because HTTP libraries read either one. They are unset before the
  // asserts run, so a failure cannot leave a proxy set for later tests.
  for (const char* variable : {"http_proxy", "HTTP_PROXY"}) setenv(variable, "http://127.0.0.1:9", 1);
  auto answer = get(base + "/nothing-here", 10s);
  for (const char* variable : {"http_proxy", "HTTP_PROXY"}) unsetenv(variable);
  ASSERT_TRUE(answer) << answer.error().localizedDescription();
  EXPECT_EQ(answer->statusCode, 404) << "the stand-in answered, not a proxy";
}

TEST_F(ServerPlatform, ChildrenGetExactlyTheirEnvironmentDirectoryAndLogAndEndWithTheirGroup) {
  TempDir dir;
  const fs::path log = fs::path(dir.path) / "child.log";
  std::ofstream(log) << "kept\n";
  ChildProcessSpec processSpec;
  processSpec.executable = "/bin/sh";
  // A background helper in the child's group must end too when the child is terminated.
  processSpec.arguments = {"-c", "echo \"$GREETING from $(pwd)\"; echo oops >&2; sleep 600 & wait $!"};
  processSpec.workingDirectory = dir.path;
  // This list replaces the inherited environment: the child sees only GREETING and PATH.
  processSpec.environment = {{"GREETING", "hello"}, {"PATH", "/usr/bin:/bin"}};
  // The log is appended to, which keeps the "kept" line, and it takes both stdout and stderr.
  processSpec.outputFile = log;
  int ended = 0;
  auto child = platform.childProcesses->launch(processSpec, [&] { ++ended; });
  ASSERT_TRUE(child) << child.error().localizedDescription();
  const pid_t pid = (*child)->processIdentifier();
  // The group is counted from the main loop so that the launch can finish while the test waits.
  ASSERT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return processGroupMembers(pid).size() == 2; }, 20s));
  ASSERT_TRUE(waitUntil([&] { return readFile(log).find("oops") != std::string::npos; }, 20s));
  // The working directory is compared as a canonical path, which resolves any links in the
  // temporary directory's path.
  EXPECT_EQ(readFile(log), "kept\nhello from " + fs::canonical(dir.path).string() + "\noops\n");

  (*child)->terminate();
  EXPECT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return ended == 1; }, 20s));
  EXPECT_TRUE(waitUntil([&] { return processGroupMembers(pid).empty(); }, 20s)) << "the sleep is gone too";
  (*child)->terminate();  // after the end: nothing to signal, nothing breaks
  EXPECT_EQ(ended, 1);
}

TEST_F(ServerPlatform, AChildThatCannotStartSaysWhy) {
  ChildProcessSpec processSpec;
  processSpec.executable = "/nonexistent/program";
  auto child = platform.childProcesses->launch(processSpec, [] {});
  ASSERT_FALSE(child);
  // The error must carry the system's reason for the failed start.
  EXPECT_NE(child.error().localizedDescription().find("No such file"), std::string::npos)
      << child.error().localizedDescription();
}

TEST_F(ServerPlatform, AChildsLogIsNeverWrittenThroughALinkAtItsName) {
  TempDir dir;
  const fs::path log = fs::path(dir.path) / "child.log";
  const fs::path target = fs::path(dir.path) / "someone-else's";
  std::ofstream(target) << "kept\n";
  // The log's name is a symlink to another file. The child must still run and end, and the target
  // must keep its contents.
  fs::create_symlink(target, log);
  ChildProcessSpec processSpec;
  processSpec.executable = "/bin/sh";
  processSpec.arguments = {"-c", "echo written"};
  processSpec.outputFile = log;
  int ended = 0;
  auto child = platform.childProcesses->launch(processSpec, [&] { ++ended; });
  ASSERT_TRUE(child) << child.error().localizedDescription();
  ASSERT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return ended == 1; }, 20s));
  EXPECT_EQ(readFile(target), "kept\n") << "the link counts as a log that cannot be opened";
}

TEST_F(ServerPlatform, DirectoriesFollowTheEnvironment) {
  // The variables are set before the platform's directories are read, so they must be read on each
  // call and not cached.
  setenv("XDG_STATE_HOME", "/tmp/state-test", 1);
  setenv("QUILLORY_RECORDINGS_DIR", "/tmp/recordings-test", 1);
  setenv("QUILLORY_RESOURCES", "/tmp/resources-test", 1);
  EXPECT_EQ(platform.directories->logDirectory(), "/tmp/state-test/Quillory");
  EXPECT_EQ(platform.directories->recordingsRoot(), "/tmp/recordings-test");
  EXPECT_EQ(platform.directories->resourceDirectory(), fs::path("/tmp/resources-test"));
  // A relative XDG_STATE_HOME is ignored, and the fallback is under the home directory.
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  EXPECT_EQ(platform.directories->logDirectory(),
            platform.directories->homeDirectory() / ".local/state/Quillory");
  unsetenv("QUILLORY_RESOURCES");
  // With QUILLORY_RESOURCES unset and no share/quillory beside the test binary, there is no
  // resource directory.
  EXPECT_FALSE(platform.directories->resourceDirectory()) << "a test binary has no share/quillory beside it";
}

}  // namespace
