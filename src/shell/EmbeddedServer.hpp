#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/ChangeSignal.hpp"
#include "platform/Error.hpp"
#include "platform/MainQueue.hpp"

namespace quillory {

class AppDirectories;
class ChildProcess;
class ChildProcessLauncher;
class HttpClient;
class LoopbackListener;
class LoopbackListeners;
class ProcessInfo;
struct Platform;

// Supervises the editor's Node server: listens on a free loopback port itself and hands
// that socket to the server, which it starts through a /bin/sh wrapper that ties its life
// to ours; polls it until it proves it holds this launch's secret, publishes the editor's
// address and restarts the server a bounded number of times when it dies. Another user
// cannot take the port between our choosing it and Node's binding it (there is no such
// moment), and nothing that lacks the secret is ever shown as the editor. Everything here
// runs on the main thread.
class EmbeddedServer : public std::enable_shared_from_this<EmbeddedServer> {
 public:
  struct State {
    struct Idle {
      bool operator==(const Idle&) const = default;
    };
    struct Starting {
      bool operator==(const Starting&) const = default;
    };
    struct Running {
      std::string url;  // the editor's address
      bool operator==(const Running&) const = default;
    };
    struct Failed {
      std::string message;
      bool operator==(const Failed&) const = default;
    };
    std::variant<Idle, Starting, Running, Failed> value;

    static State idle() { return {Idle{}}; }
    static State starting() { return {Starting{}}; }
    static State running(std::string url) { return {Running{std::move(url)}}; }
    static State failed(std::string message) { return {Failed{std::move(message)}}; }
    // The payload when the state is that case; otherwise null.
    const Running* asRunning() const { return std::get_if<Running>(&value); }
    const Failed* asFailed() const { return std::get_if<Failed>(&value); }
    bool operator==(const State&) const = default;
    std::string description() const;  // "running(http://...)", for logs and test output
  };

  // Build settings handed to the server.
  struct Settings {
    std::string apiURL;
    std::string siteURL;
    static Settings fromBuild();
  };

  static constexpr const char* serverScriptPath = "web/apps/web/server.js";  // inside the resources
  static constexpr const char* logFileName = "web-server.log";
  static constexpr std::uint16_t fallbackPort = 3789;
  // How the server learns its socket and secret (see launchProof).
  static constexpr const char* listenDescriptorVariable = "QUILLORY_LISTEN_FD";
  static constexpr const char* launchSecretVariable = "QUILLORY_LAUNCH_SECRET";
  // GET launchPath?challenge=HEX answers launchProof(secret, HEX) as its whole body.
  static constexpr const char* launchPath = "/api/launch";
  static constexpr std::chrono::milliseconds pollInterval{250};
  static constexpr std::chrono::seconds pollTimeout{1};
  static constexpr int lastPollAttempt = 120;
  static constexpr std::int64_t maxRestarts = 3;

  // All of them must be set.
  struct Dependencies {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<ChildProcessLauncher> childProcesses;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<LoopbackListeners> listeners;
    std::shared_ptr<ProcessInfo> processInfo;
    std::shared_ptr<AppDirectories> directories;
  };
  static Dependencies dependencies(const Platform& platform);

  // Main thread.
  static std::shared_ptr<EmbeddedServer> make(Dependencies deps, Settings settings = Settings::fromBuild());
  // Main thread. The process-wide instance, created on first use with those dependencies;
  // later calls return it and ignore their argument.
  static std::shared_ptr<EmbeddedServer> shared(const Dependencies& deps);

  ~EmbeddedServer();

  // Main thread. Launches the server when this is a packaged build and no server is held;
  // after stop() too, and that server is restarted when it dies like the first.
  void startIfPackaged();
  // Main thread. Asks the held server to end and forgets it; cancels a restart that is
  // scheduled and ends the readiness chain. Leaves state as it is; nothing restarts after
  // until the next startIfPackaged().
  void stop();

  // Main thread.
  const State& state() const { return state_; }
  std::optional<std::string> url() const;
  std::int64_t restartAttempts() const { return restartAttempts_; }
  bool isStopping() const { return stopping_; }
  // The held wrapper process, if any (tests look at its process id).
  std::shared_ptr<ChildProcess> process() const { return process_; }

  // The server script in the resources, when it exists; none in a development build.
  std::optional<std::filesystem::path> bundledServerPath() const;
  bool isPackaged() const { return bundledServerPath().has_value(); }
  // The log file (full path) and the same path as messages name it ("~/...").
  std::filesystem::path logFilePath() const;
  std::string logDisplayPath() const;

  // Sent on the main thread after every assignment of state.
  ChangeSignal stateChanged;

  // The /bin/sh program that runs "$0" "$1" (node, the server script) in the background and
  // ends the server once process recorderPid no longer exists.
  static std::string wrapperScript(std::int32_t recorderPid);

  // What a server that holds `secret` answers to `challenge`: HMAC-SHA-256 keyed with the
  // secret's text over the challenge's text, in lowercase hex.
  static std::string launchProof(const std::string& secret, const std::string& challenge);
  // A fresh random token of 32 bytes in lowercase hex, for secrets and challenges.
  static std::string randomToken();

 private:
  EmbeddedServer(Dependencies deps, Settings settings);

  void launch();
  void waitUntilReady(std::uint16_t port, int attempt, std::uint64_t launchId);
  void childDied(std::uint64_t launchOfChild);
  Result<std::shared_ptr<LoopbackListener>> listen() const;
  std::map<std::string, std::string> childEnvironment(const std::filesystem::path& resources) const;
  void supersedeLaunch();
  void setState(State state);

  Dependencies deps_;
  Settings settings_;
  State state_;
  std::shared_ptr<ChildProcess> process_;
  // The socket process_ serves on, held as long as process_ is: the port stays ours until
  // we have seen the server end.
  std::shared_ptr<LoopbackListener> listener_;
  // The secret of the launch that started process_; only that server knows it.
  std::string launchSecret_;
  std::int64_t restartAttempts_ = 0;
  bool stopping_ = false;

  // Each launch gets a new id; a readiness chain of an older launch (the server died, was
  // restarted or stopped) ends at its next step instead of overwriting a newer state.
  std::uint64_t launchId_ = 0;
  std::uint64_t processLaunchId_ = 0;  // the launch that started process_
  MainQueue::TimerId pollTimer_ = 0;
  MainQueue::TimerId restartTimer_ = 0;
};

}  // namespace quillory
