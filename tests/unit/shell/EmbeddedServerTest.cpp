/*
 * Drives an EmbeddedServer built by FakeServerRig through fakes for directories, process info,
 * ports, child processes and HTTP, with a main queue whose clock moves only when a test calls
 * advance(). start() calls startIfPackaged and drains the queue, so the launch and the first
 * readiness poll happen at virtual time zero; later polls, restarts and give-ups come from timers
 * that advance() fires. Each state assignment is recorded in `seen` through the stateChanged
 * subscription. TearDown stops the server because a pending readiness retry keeps it alive. The
 * tests cover polling cadence and limits, the launch command and environment, restart delays,
 * stop(), log truncation and weak callbacks.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/FakeServerRig.hpp"
#include "shell/EmbeddedServer.hpp"

using namespace quillory;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using State = EmbeddedServer::State;

namespace {

// Expected failure texts. They name the log with "~", which the fake directories set up in SetUp
// resolve to the test's home.
const std::string neverCameUp = "The app server never came up — see ~/.local/state/Quillory/web-server.log.";
const std::string keepsCrashing =
    "The app server keeps crashing — see ~/.local/state/Quillory/web-server.log.";

std::string homeURL(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/home"; }

// Reads the whole file through its stream buffer into one string, so the log's exact contents can
// be compared.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A response carrying only a status code and no body, and the failure a refused connection
// produces, for scripting the fake HTTP client.
Result<HttpResponse> status(int code) { return HttpResponse{code}; }
Result<HttpResponse> refused() { return fail("Could not connect: Connection refused"); }

// The rig supplies the fakes (dirs, info, ports, children, http, core) that the server is made
// from; tests swap some of them out before calling start() again.
class EmbeddedServerTest : public ::testing::Test, protected fakes::FakeServerRig {
 protected:
  std::shared_ptr<EmbeddedServer> server;
  std::vector<std::string> seen;  // every assignment of state, in order
  // Kept as a member so the subscription stays in place, and `seen` keeps recording, for the whole
  // test.
  ChangeSignal::Subscription observation;

  // Every test starts from a packaged layout, so startIfPackaged launches a child unless a test
  // breaks that layout.
  void SetUp() override {
    dirs->makePackaged();
    // FakeProcessInfo's HOME is only the environment; the directories decide the "~".
    info->env["HOME"] = dirs->home.string();
  }
  // A readiness retry holds the server strongly, and the server holds the queue that holds
  // the retry: end the chain so the test's objects can go.
  void TearDown() override {
    if (server) server->stop();
  }

  // The observer reads server->state() when each change is announced, so `seen` holds the state
  // that followed each assignment.
  std::shared_ptr<EmbeddedServer> makeServer() {
    server = FakeServerRig::makeServer();
    // Captures `this`, not the pointer, so it always reads the fixture's current server.
    observation = server->stateChanged.subscribe([this] { seen.push_back(server->state().description()); });
    return server;
  }

  // The server is made lazily, so a test can reset `server`, replace fakes and call start() again.
  // drain() runs only work already queued; no timer fires until advance().
  void start() {
    if (!server) makeServer();
    server->startIfPackaged();
    core.mainQueue->drain();
  }
  // Moves the fake clock forward by d and fires every timer that falls due within it.
  void advance(std::chrono::nanoseconds d) { core.mainQueue->advance(d); }
  // Returns the marker "<absent>" for an unset variable, so tables of expected environments can
  // demand that a variable is missing.
  std::string envOf(const fakes::FakeChildProcess& c, const std::string& key) {
    auto it = c.processSpec().environment.find(key);
    return it == c.processSpec().environment.end() ? "<absent>" : it->second;
  }
  using FakeServerRig::portOf;
  // Answers every readiness poll as the server launched last would.
  void serverAnswers() { serverAnswersFrom(0); }
  // Refuses the polls before the `first`-th (from 0); each poll has a URL of its own.
  void serverAnswersFrom(int first) {
    // One counter covers polls to every URL. With first = 2, polls 0 and 1 are refused and poll 2
    // onward get the proven answer. `mutable` lets the captured counter grow.
    http->script = [this, first, polls = 0](const std::string& url, int) mutable {
      return polls++ < first ? refused() : proven(url);
    };
  }
};

// Timeline: poll 0 at launch (refused), poll 1 at 250 ms (refused), poll 2 at 500 ms answers, so
// the state is running after 500 ms. No poll follows the answer.
TEST_F(EmbeddedServerTest, ReadyOnTheThirdPollRunsWithTheHomeAddress) {
  ports->ports = {51234};
  serverAnswersFrom(2);
  start();
  EXPECT_EQ(server->state(), State::starting());
  ASSERT_EQ(http->requests.size(), 1u);
  EXPECT_EQ(pollsTo(51234), 1);
  // Each poll allows the client one second before it gives up.
  EXPECT_EQ(http->requests[0].timeout, 1s);

  advance(249ms);  // polls are a quarter second apart
  EXPECT_EQ(http->requests.size(), 1u);
  advance(1ms);
  EXPECT_EQ(http->requests.size(), 2u);
  advance(250ms);
  EXPECT_EQ(server->state(), State::running("http://127.0.0.1:51234/home"));
  EXPECT_EQ(server->url(), "http://127.0.0.1:51234/home");
  EXPECT_EQ(server->restartAttempts(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"starting", "running(http://127.0.0.1:51234/home)"}));
  // After the answer no timer polls again, even after a minute.
  advance(60s);
  EXPECT_EQ(http->requests.size(), 3u) << "the chain ends with the answer";
}

// The inherited PORT and HOSTNAME are removed, NODE_ENV is overwritten, and an unrelated variable
// such as KEEP_ME passes through unchanged.
TEST_F(EmbeddedServerTest, LaunchRunsTheWrapperOnNodeAndTheScriptWithTheServersEnvironment) {
  info->pid = 31337;
  info->env["NODE_ENV"] = "development";
  info->env["PORT"] = "1";
  info->env["HOSTNAME"] = "0.0.0.0";
  info->env["KEEP_ME"] = "yes";
  ports->ports = {40123};
  start();
  auto child = children->last();
  ASSERT_TRUE(child);
  const auto& processSpec = child->processSpec();
  // The packaged resources directory, which holds the runtime and the server script.
  const fs::path r = *dirs->resources;
  EXPECT_EQ(processSpec.executable, "/bin/sh");
  // The runtime path and the script path follow the script text and become its $0 and $1, as the
  // wrapper test at the end shows.
  EXPECT_EQ(processSpec.arguments,
            (std::vector<std::string>{"-c", EmbeddedServer::wrapperScript(31337), (r / "node").string(),
                                      (r / "web/apps/web/server.js").string()}));
  // The wrapper watches the pid reported by process info, so the server is killed once that
  // process is gone.
  EXPECT_NE(processSpec.arguments[1].find("while kill -0 31337 2>/dev/null"), std::string::npos);
  EXPECT_EQ(processSpec.workingDirectory, r / "web/apps/web");
  EXPECT_EQ(processSpec.outputFile, dirs->home / ".local/state/Quillory/web-server.log");

  // "<absent>" requires that a variable is not set. The FFMPEG_ABSENT row checks
  // QUILLORY_FFMPEG_DIR under a label of its own.
  const std::map<std::string, std::string> expected{
      {"NODE_ENV", "production"},
      {"PORT", "<absent>"},
      {"HOSTNAME", "<absent>"},
      {"QUILLORY_LISTEN_FD", "3"},
      {"QUIN_API_URL", "https://api.example.test"},
      {"QUIN_SITE_URL", "https://site.example.test"},
      {"QUILLORY_VIDEO_ENCODER", "libx264"},
      {"QUILLORY_RECORDINGS_DIR", (dirs->home / "Videos/Quillory").string()},
      {"KEEP_ME", "yes"},
      {"PATH", "/usr/bin:/bin"},
      {"FFMPEG_ABSENT", "<absent>"},
  };
  for (auto& [key, value] : expected)
    EXPECT_EQ(envOf(*child, key == "FFMPEG_ABSENT" ? "QUILLORY_FFMPEG_DIR" : key), value) << key;
  // QUILLORY_LISTEN_FD = 3 together with this check shows that the child inherits the listening
  // socket the shell made, instead of binding a port itself.
  EXPECT_EQ(portOf(*child), 40123) << "the child serves on the socket we listen on";
  const std::string secret = envOf(*child, "QUILLORY_LAUNCH_SECRET");
  // The launch secret is 64 lowercase hex characters, i.e. 32 random bytes.
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
  // After one death the restart comes one second later and carries a fresh secret.
  child->exit();
  advance(1s);
  ASSERT_EQ(children->launched.size(), 2u);
  EXPECT_NE(envOf(*children->last(), "QUILLORY_LAUNCH_SECRET"), secret) << "each launch has its own";
}

// A resources ffmpeg directory always wins. Without one, the recorder's own QUILLORY_FFMPEG_DIR
// passes through, or the variable stays absent. "R/ffmpeg" stands for the resources path and is
// resolved at 168.
TEST_F(EmbeddedServerTest, FfmpegDirectoryIsPassedOnlyWhenTheResourcesHoldOne) {
  struct Case {
    bool ffmpegInResources;
    std::optional<std::string> recorderValue;
    std::string expected;
  };
  for (const auto& c : {Case{false, std::nullopt, "<absent>"}, Case{false, "/opt/ffmpeg", "/opt/ffmpeg"},
                        Case{true, std::nullopt, "R/ffmpeg"}, Case{true, "/opt/ffmpeg", "R/ffmpeg"}}) {
    // Each case builds its own core, fakes and dependencies, so the directory layout and
    // environment of one case cannot leak into the next.
    fakes::FakePlatformCore localCore;
    auto localDirs = std::make_shared<fakes::FakeAppDirectories>();
    localDirs->makePackaged(true, c.ffmpegInResources);
    auto localInfo = std::make_shared<fakes::FakeProcessInfo>();
    if (c.recorderValue) localInfo->env["QUILLORY_FFMPEG_DIR"] = *c.recorderValue;
    auto localChildren = std::make_shared<fakes::FakeChildProcessLauncher>(localCore.mainQueue);
    EmbeddedServer::Dependencies p{.mainQueue = localCore.mainQueue};
    p.childProcesses = localChildren;
    p.http = std::make_shared<fakes::FakeHttpClient>(localCore.mainQueue);
    p.listeners = std::make_shared<fakes::FakeLoopbackListeners>();
    p.processInfo = localInfo;
    p.directories = localDirs;
    auto s = EmbeddedServer::make(p);
    s->startIfPackaged();
    // No drain is needed: the launch happens inside startIfPackaged.
    ASSERT_EQ(localChildren->launched.size(), 1u);
    const auto& env = localChildren->last()->processSpec().environment;
    std::string expected =
        c.expected == "R/ffmpeg" ? (*localDirs->resources / "ffmpeg").string() : c.expected;
    EXPECT_EQ(env.contains("QUILLORY_FFMPEG_DIR") ? env.at("QUILLORY_FFMPEG_DIR") : "<absent>", expected)
        << "ffmpeg in resources: " << c.ffmpegInResources
        << ", recorder's: " << c.recorderValue.value_or("-");
    // Ends the readiness chain so the server can be freed before the next case.
    s->stop();
  }
}

// When no free port is found, the launch falls back to 3789. When no socket can be made at all,
// nothing launches and the bind error becomes the failed state.
TEST_F(EmbeddedServerTest, NoFreePortFallsBackTo3789AndNoSocketAtAllFails) {
  ports->noFreePort = true;
  start();
  EXPECT_EQ(portOf(*children->last()), 3789);
  EXPECT_EQ(pollsTo(3789), 1);

  server->stop();  // its readiness chain holds it
  server.reset();
  // A new launcher, so `launched` counts only the second server's launches.
  children = std::make_shared<fakes::FakeChildProcessLauncher>(core.mainQueue);
  ports->broken = true;
  start();
  EXPECT_TRUE(children->launched.empty()) << "a server never binds a port of its own choosing";
  EXPECT_EQ(server->state(), State::failed("Couldn't start the app server: Address already in use"));
}

// The socket is ours for exactly as long as the server we started on it lives.
TEST_F(EmbeddedServerTest, TheListeningSocketIsHeldWhileItsServerLivesAndLetGoAfter) {
  // ports->made records each listener weakly; expired() becomes true once nothing holds that
  // socket.
  serverAnswers();
  start();
  ASSERT_EQ(ports->made.size(), 1u);
  EXPECT_FALSE(ports->made[0].listener.expired());
  // After the child's death the old socket is released before the restart, and the restart one
  // second later makes a second socket.
  children->last()->exit();
  core.mainQueue->drain();
  EXPECT_TRUE(ports->made[0].listener.expired()) << "the dead server's port";
  advance(1s);
  ASSERT_EQ(ports->made.size(), 2u);
  EXPECT_FALSE(ports->made[1].listener.expired());
  // stop() releases the live server's socket.
  server->stop();
  EXPECT_TRUE(ports->made[1].listener.expired());
}

// Each answer that is not this launch's proof keeps the server starting. Attempt 0 comes at launch
// and attempts 1 to 120 come 250 ms apart, so the failure lands at exactly 30 s with 121 requests.
TEST_F(EmbeddedServerTest, AnyOtherAnswerIsPolledUntilAttempt120ThenNeverCameUp) {
  // The client follows redirects itself, so a 302 that reaches us is a redirect it could not follow.
  // A 200 without the proof is whatever else answers there (a page, a proof for another
  // secret or challenge), never the editor.
  const std::string foreignProof = EmbeddedServer::launchProof(std::string(64, '0'), std::string(64, '1'));
  for (auto answer :
       {status(404), status(500), status(302), refused(), Result<HttpResponse>(HttpResponse{200}),
        Result<HttpResponse>(HttpResponse{200, "<!doctype html><title>Editor</title>"}),
        Result<HttpResponse>(HttpResponse{200, foreignProof})}) {
    SCOPED_TRACE(answer ? std::to_string(answer->statusCode) + " " + answer->body
                        : answer.error().localizedDescription());
    // A new server and HTTP client per answer; the previous server was stopped at the end of its
    // iteration.
    seen.clear();
    server.reset();
    http = std::make_shared<fakes::FakeHttpClient>(core.mainQueue);
    http->script = [answer](const std::string&, int) { return answer; };
    start();
    // 29.999 s: one millisecond before attempt 120 is due.
    advance(120 * 250ms - 1ms);
    EXPECT_EQ(server->state(), State::starting());
    advance(1ms);
    EXPECT_EQ(http->requests.size(), 121u) << "attempts 0 to 120";
    EXPECT_EQ(server->state(), State::failed(neverCameUp));
    advance(60s);
    EXPECT_EQ(http->requests.size(), 121u);
    // Giving up changes only the state; the child is not asked to terminate.
    EXPECT_EQ(children->last()->terminateRequests(), 0) << "giving up leaves the child alone";
    server->stop();
  }
}

// dieOnStart makes each child die at once. The consecutive-death delays of 1, 2 and 3 s put
// launches at 0, 1, 3 and 6 s, and the fourth death ends restarting with restartAttempts at 4 and
// no process.
TEST_F(EmbeddedServerTest, ThreeDeathsRestartAfterOneTwoThreeSecondsAndTheFourthKeepsCrashing) {
  children->dieOnStart = true;
  start();
  ASSERT_EQ(children->launched.size(), 1u);
  // Restart delays grow by one second per consecutive death: launches at 0, 1, 3 and 6 s.
  for (auto [delay, launches] : {std::pair{1s, 2u}, std::pair{2s, 3u}, std::pair{3s, 4u}}) {
    // One millisecond before each delay ends, the next launch has not happened yet.
    advance(delay - 1ms);
    EXPECT_EQ(children->launched.size(), launches - 1);
    advance(1ms);
    EXPECT_EQ(children->launched.size(), launches);
  }
  EXPECT_EQ(server->state(), State::failed(keepsCrashing));
  EXPECT_EQ(server->restartAttempts(), 4);
  EXPECT_FALSE(server->process());
  advance(60s);
  EXPECT_EQ(children->launched.size(), 4u);
  // Every launch asks for a port again, so consecutive launches are on different ports.
  EXPECT_NE(portOf(*children->launched[0]), portOf(*children->launched[1])) << "each launch probes a port";
}

// Answering resets the count of consecutive deaths, so each death waits only one second. Six
// deaths give seven launches, and the last one ends up running.
TEST_F(EmbeddedServerTest, AServerThatAnswersBetweenDeathsIsRestartedForever) {
  serverAnswers();
  start();
  for (int death = 0; death < 6; ++death) {
    ASSERT_NE(server->state().asRunning(), nullptr) << "death " << death;
    children->last()->exit();
    advance(1s);  // first consecutive death: one second
  }
  EXPECT_EQ(children->launched.size(), 7u);
  EXPECT_EQ(server->state(), State::running(homeURL(portOf(*children->last()))));
}

// stop() asks the child to terminate once, drops the process and keeps the state. The wrapper's
// later exit schedules no restart and leaves no timer.
TEST_F(EmbeddedServerTest, StopThenTheWrappersEndChangesNothing) {
  serverAnswers();
  start();
  auto child = children->last();
  const State before = server->state();
  server->stop();
  EXPECT_EQ(child->terminateRequests(), 1);
  EXPECT_FALSE(server->process());
  EXPECT_EQ(server->state(), before);
  child->exit();
  advance(30s);
  EXPECT_EQ(server->state(), before);
  EXPECT_EQ(children->launched.size(), 1u);
  EXPECT_EQ(core.mainQueue->pendingTimers(), 0u);
}

// firstOutput is what the fake child writes at launch. Each launch truncates the log first, so
// both old and appended text disappear.
TEST_F(EmbeddedServerTest, EachLaunchStartsAFreshLog) {
  const fs::path log = dirs->home / ".local/state/Quillory/web-server.log";
  fs::create_directories(log.parent_path());
  std::ofstream(log) << "yesterday's crash\n";
  children->firstOutput = "launch\n";
  start();
  EXPECT_EQ(readFile(log), "launch\n");
  std::ofstream(log, std::ios::app) << "then it crashed\n";
  children->last()->exit();
  advance(1s);
  ASSERT_EQ(children->launched.size(), 2u);
  EXPECT_EQ(readFile(log), "launch\n") << "the restart truncates too";
}

// A file occupies the log's parent path, so the log cannot be created. The launch still happens
// without an outputFile, and the state stays starting instead of failing.
TEST_F(EmbeddedServerTest, ALogThatCannotBeOpenedLeavesTheOutputWhereOursGoes) {
  fs::create_directories(dirs->home / ".local/state");
  std::ofstream(dirs->home / ".local/state/Quillory") << "a file where the directory should be";
  start();
  ASSERT_EQ(children->launched.size(), 1u);
  EXPECT_FALSE(children->last()->processSpec().outputFile);
  EXPECT_EQ(server->state(), State::starting());
}

// Problems found before a launch: without resources or without the script the server stays idle; a
// missing runtime or a launcher error fails it. None of these polls or leaves a retry timer.
TEST_F(EmbeddedServerTest, NothingStartsOrFailsBeforeTheChildRuns) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    State expected;
    std::size_t launches;
  };
  const Case cases[] = {
      {"development build", [&] { dirs->resources.reset(); }, State::idle(), 0},
      {"resources without the script", [&] { fs::remove(*dirs->resources / "web/apps/web/server.js"); },
       State::idle(), 0},
      {"node missing", [&] { fs::remove(*dirs->resources / "node"); },
       State::failed("The bundled Node runtime is missing from Resources."), 0},
      {"child cannot start", [&] { children->failToStart = "Permission denied"; },
       State::failed("Couldn't start the app server: Permission denied"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // arrange() runs after makeServer, yet its changes count: the server reads these shared fakes
    // when it starts. So each case needs freshly made ones.
    dirs = std::make_shared<fakes::FakeAppDirectories>();
    dirs->makePackaged();
    children = std::make_shared<fakes::FakeChildProcessLauncher>(core.mainQueue);
    http = std::make_shared<fakes::FakeHttpClient>(core.mainQueue);
    server.reset();
    makeServer();
    c.arrange();
    server->startIfPackaged();
    advance(10s);
    EXPECT_EQ(server->state(), c.expected);
    EXPECT_EQ(children->launched.size(), c.launches);
    EXPECT_TRUE(http->requests.empty());
    EXPECT_EQ(core.mainQueue->pendingTimers(), 0u) << "no retry";
  }
}

// While a child is held, startIfPackaged does nothing.
TEST_F(EmbeddedServerTest, StartIfPackagedLaunchesOneServerAtATime) {
  start();
  server->startIfPackaged();
  EXPECT_EQ(children->launched.size(), 1u) << "a server is held";
  children->last()->exit();
  core.mainQueue->drain();
  // The restart timer is pending here; starting again must not add a second launch on top of it.
  server->startIfPackaged();  // while the restart waits
  advance(10s);
  EXPECT_EQ(children->launched.size(), 2u) << "the pending restart does not start a second one";
}

// A chain that outlives its launch must not write "never came up" over a newer server.
TEST_F(EmbeddedServerTest, AReadinessChainEndsWhenItsLaunchIsSuperseded) {
  // The first launch gets port 41000 and the restart gets 42000; only 42000 answers.
  ports->ports = {41000, 42000};
  // Each old-port poll takes its full one-second timeout, so an answer is still outstanding when
  // the child dies.
  http->latency = 1s;  // the old port's polls time out: one is in flight when the child dies
  http->script = [this](const std::string& url, int) {
    return url.starts_with("http://127.0.0.1:42000/") ? proven(url) : refused();
  };
  start();
  advance(2s);
  children->last()->exit();  // died before it ever answered
  advance(2s);
  ASSERT_EQ(children->launched.size(), 2u);
  EXPECT_EQ(server->state(), State::running(homeURL(42000)));
  const int oldPolls = pollsTo(41000);
  // 200 s passes the old chain's 30 s limit; the old port gets no further polls, and nothing
  // overwrites the running state.
  advance(200s);  // well past the old chain's attempt 120
  EXPECT_EQ(server->state(), State::running(homeURL(42000)));
  EXPECT_EQ(pollsTo(41000), oldPolls);
}

TEST_F(EmbeddedServerTest, StopEndsTheReadinessChainAndAnswersInFlightAreIgnored) {
  // The first three polls are refused after a one-second latency each, so at 2.5 s some are still
  // in flight when stop() comes.
  http->latency = 1s;  // every poll runs into its timeout
  serverAnswersFrom(3);
  start();
  advance(2500ms);
  const auto polls = http->requests.size();
  server->stop();
  advance(200s);
  EXPECT_EQ(http->requests.size(), polls);
  // Late answers change nothing, so `seen` holds only the first assignment.
  EXPECT_EQ(server->state(), State::starting()) << "stop() leaves the state as it was";
  EXPECT_EQ(seen, (std::vector<std::string>{"starting"}));
}

// The death schedules the restart as the only timer, and stop() removes it.
TEST_F(EmbeddedServerTest, StopCancelsARestartThatIsAlreadyScheduled) {
  start();
  children->last()->exit();
  core.mainQueue->drain();
  ASSERT_EQ(core.mainQueue->pendingTimers(), 1u) << "the restart is scheduled";
  server->stop();
  advance(10s);
  EXPECT_EQ(children->launched.size(), 1u);
  EXPECT_EQ(core.mainQueue->pendingTimers(), 0u);
}

// With the restart pending, dropping the fixture's pointer frees the server. The timer that fires
// later launches nothing.
TEST_F(EmbeddedServerTest, CallbacksHoldTheServerWeakly) {
  start();
  auto child = children->last();
  child->exit();
  core.mainQueue->drain();  // restart scheduled
  std::weak_ptr<EmbeddedServer> weak = server;
  server.reset();
  EXPECT_TRUE(weak.expired()) << "neither the restart timer nor the termination handler keeps it";
  advance(10s);
  EXPECT_EQ(children->launched.size(), 1u);
}

// The script runs $0 with $1 in the background and waits for it. A watcher subshell checks every 2
// s whether pid 812 lives and kills the server when it is gone. 3<&- closes descriptor 3 in the
// watcher, so only the server keeps the listening socket.
TEST(EmbeddedServerWrapper, IsTheFiveLineProgramWithTheRecordersId) {
  EXPECT_EQ(EmbeddedServer::wrapperScript(812),
            "\"$0\" \"$1\" &\nserver=$!\n( while kill -0 812 2>/dev/null; do sleep 2; done\n"
            "  kill $server 2>/dev/null ) 3<&- &\nwait $server");
}

// Node's crypto computes the same for this pair (see the editor's launch tests).
TEST(EmbeddedServerLaunchProof, IsHmacSha256OfTheChallengeKeyedWithTheSecretInHex) {
  // The key and message are compared against a fixed hex digest. Two calls to randomToken must
  // differ.
  EXPECT_EQ(EmbeddedServer::launchProof("key", "The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_NE(EmbeddedServer::randomToken(), EmbeddedServer::randomToken());
}

}  // namespace
