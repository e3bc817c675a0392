#pragma once
// Helpers for tests that start servers and other processes and must prove they are gone.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainQueue.hpp"

namespace quillory::testing {

// Whether pid names a live process (zombies count as gone).
bool processAlive(pid_t pid);
// Every live process whose command line (arguments joined by spaces) begins with prefix.
std::vector<pid_t> processesWithCommandLine(const std::string& prefix);
// Every live member of process group pgid.
std::vector<pid_t> processGroupMembers(pid_t pgid);

// Polls condition every 50 ms until it holds or timeout passes; whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
// Runs the main loop until condition holds or timeout passes; whether it held.
bool runMainLoopUntil(MainQueue& queue, const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout);

// A blocking HTTP/1.0 GET to 127.0.0.1:port with the Host header the editor expects.
// The status code, or none when nothing answered.
struct HttpAnswer {
  int status = 0;
  std::string body;
};
std::optional<HttpAnswer> httpGet(std::uint16_t port, const std::string& path);
// The port of an address "http://127.0.0.1:PORT/...".
std::uint16_t portOf(const std::string& url);

// A child started with its standard output on a pipe, for reading what it prints.
class SpawnedProcess {
 public:
  SpawnedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
  ~SpawnedProcess();  // SIGKILL and reap, if still running
  pid_t pid() const { return pid_; }
  // Reads output until a line contains text; that line, or none on timeout or end of output.
  std::optional<std::string> waitForLine(const std::string& text, std::chrono::milliseconds timeout);
  // Everything read so far.
  const std::string& output() const { return output_; }
  // Waits for the process to end; its exit status (or 128 + signal), none on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::size_t scanned_ = 0;
  bool reaped_ = false;
};

// The Node.js an installed editor links to: the one bootstrap installed, else Debian's.
std::string systemNode();
// Lays out what an installed Quillory finds under `root`: share/quillory with `serverScript`
// as the editor's server.js and a link to systemNode(); that resource directory.
std::string makeInstalledLayout(const std::string& root, const std::string& serverScript);
// Where the GTK test application's widget NAME is, from its "widget NAME X Y W H" line (root
// coordinates), once the application says "ready"; none when either line did not come.
struct WidgetFrame {
  int x = 0, y = 0, width = 0, height = 0;
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
};
std::optional<WidgetFrame> reportedWidget(SpawnedProcess& app, const std::string& name,
                                          std::chrono::milliseconds timeout);

// A temporary directory removed with everything in it at the end of its scope.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

}  // namespace quillory::testing
