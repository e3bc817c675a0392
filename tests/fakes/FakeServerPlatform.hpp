#pragma once
// Fakes for the editor server's supervision: child processes, HTTP, listening sockets, the
// process's own facts and Quillory's directories.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/ManualQueues.hpp"
#include "platform/AppDirectories.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/HttpClient.hpp"
#include "platform/LoopbackListener.hpp"
#include "platform/ProcessInfo.hpp"

namespace quillory::fakes {

class FakeChildProcess final : public ChildProcess {
 public:
  FakeChildProcess(std::shared_ptr<MainQueue> queue, std::int32_t pid, ChildProcessSpec processSpec,
                   ChildProcessLauncher::TerminationHandler onExit)
      : queue_(std::move(queue)), pid_(pid), spec_(std::move(processSpec)), onExit_(std::move(onExit)) {}
  std::int32_t processIdentifier() const override { return pid_; }
  // A real child ends some time after SIGTERM: the test calls exit() when it wants that.
  void terminate() override { ++terminateRequests_; }

  // Ends the child with `status` (none: a signal ended it); its termination handler runs on
  // the main queue (once).
  void exit(std::optional<int> status = 0);
  std::optional<int> exitStatus() const override { return status_; }
  const ChildProcessSpec& processSpec() const { return spec_; }
  int terminateRequests() const { return terminateRequests_; }
  bool hasExited() const { return exited_; }

 private:
  std::shared_ptr<MainQueue> queue_;
  std::int32_t pid_;
  ChildProcessSpec spec_;
  ChildProcessLauncher::TerminationHandler onExit_;
  int terminateRequests_ = 0;
  bool exited_ = false;
  std::optional<int> status_;
};

class FakeChildProcessLauncher final : public ChildProcessLauncher {
 public:
  explicit FakeChildProcessLauncher(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  Result<std::shared_ptr<ChildProcess>> launch(const ChildProcessSpec& processSpec,
                                               TerminationHandler onExit) override;

  // Knobs: refuse to start with this description; or start and die at once.
  std::optional<std::string> failToStart;
  bool dieOnStart = false;
  // Written to the output file by every started child, as a server's first log line.
  std::string firstOutput = "server starting\n";

  std::vector<std::shared_ptr<FakeChildProcess>> launched;
  std::shared_ptr<FakeChildProcess> last() const { return launched.empty() ? nullptr : launched.back(); }

 private:
  std::shared_ptr<MainQueue> queue_;
  std::int32_t nextPid_ = 4000;
};

// Answers by a script: given the URL and how many requests that URL had before, a status
// code or an error. Answers arrive on the main queue after `latency` (virtual time).
class FakeHttpClient final : public HttpClient {
 public:
  explicit FakeHttpClient(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  void get(const std::string& url, std::chrono::nanoseconds timeout, Completion completion) override;

  std::function<Result<HttpResponse>(const std::string& url, int attempt)> script =
      [](const std::string&, int) -> Result<HttpResponse> {
    return fail("Could not connect: Connection refused");
  };
  std::chrono::nanoseconds latency{0};

  struct Request {
    std::string url;
    std::chrono::nanoseconds timeout;
  };
  std::vector<Request> requests;
  int requestsTo(const std::string& url) const;

 private:
  std::shared_ptr<MainQueue> queue_;
  std::map<std::string, int> counts_;
};

// Listens nowhere. Port 0 gets the ports in `ports` in turn, then 40000, 40001, ...; a
// given port is granted as asked. Knobs: `noFreePort` fails port 0, `broken` fails all.
class FakeLoopbackListeners final : public LoopbackListeners {
 public:
  Result<std::shared_ptr<LoopbackListener>> listen(std::uint16_t port) override;
  bool noFreePort = false;
  bool broken = false;
  std::vector<std::uint16_t> ports;
  // Every listener handed out; a test sees which ones are still held elsewhere.
  struct Made {
    std::uint16_t port;
    int descriptor;
    std::weak_ptr<LoopbackListener> listener;
  };
  std::vector<Made> made;

 private:
  std::uint16_t next_ = 40000;
  int nextDescriptor_ = 100;
};

class FakeProcessInfo final : public ProcessInfo {
 public:
  std::int32_t processIdentifier() const override { return pid; }
  std::map<std::string, std::string> environment() const override { return env; }
  std::int32_t pid = 4242;
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", "/home/ada"}};
};

// Directories under one temporary root that the fake removes when it goes.
class FakeAppDirectories final : public AppDirectories {
 public:
  FakeAppDirectories();
  ~FakeAppDirectories() override;
  std::optional<std::filesystem::path> resourceDirectory() const override { return resources; }
  std::filesystem::path homeDirectory() const override { return home; }
  std::filesystem::path logDirectory() const override { return home / ".local/state/Quillory"; }
  std::filesystem::path recordingsRoot() const override { return home / "Videos/Quillory"; }

  // Lays out a packaged build's resources: the server script and, unless told, node.
  void makePackaged(bool withNode = true, bool withFfmpeg = false);

  std::filesystem::path root;
  std::filesystem::path home;
  std::optional<std::filesystem::path> resources;  // none: a development build
};

}  // namespace quillory::fakes
