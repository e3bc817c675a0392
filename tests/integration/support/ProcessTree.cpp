/*
 * Reads /proc to find processes and their state, polls conditions with sleeps or a MainQueue
 * timer, makes blocking HTTP GETs, and runs children whose standard output comes through a pipe.
 * Zombie and dead states count as gone throughout. SpawnedProcess keeps all output read so far
 * plus a scan position, so successive waitForLine calls return later lines; its destructor kills
 * and reaps a child that wait has not reaped.
 */
#include "ProcessTree.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quillory::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Field 3 (state) and 5 (pgid) of /proc/PID/stat; the command name may hold spaces.
std::optional<std::pair<char, pid_t>> statOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name sits in parentheses and may hold spaces or ')', so fields are taken after the
  // last ')': for "42 (a b) S 1 42 ..." rest is "S 1 42 ...", giving state S and pgid 42.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  char state;
  pid_t ppid, pgid;
  if (!(rest >> state >> ppid >> pgid)) return std::nullopt;
  return std::pair{state, pgid};
}

std::vector<pid_t> allPids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    // Only all-digit entries are processes, so entries such as self are skipped; an unreadable
    // /proc gives an empty list.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}
}  // namespace

bool processAlive(pid_t pid) {
  auto s = statOf(pid);
  // A missing stat file, as for a reaped process, also counts as not alive.
  return s && s->first != 'Z' && s->first != 'X';
}

// A process that ends while its command line is read makes the read fail with ESRCH,
// which a stream turns into an exception: read with plain calls and take what came.
static std::string commandLineOf(pid_t pid) {
  std::string cmd;
  int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cmd;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) cmd.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return cmd;
}

std::vector<pid_t> processesWithCommandLine(const std::string& prefix) {
  std::vector<pid_t> out;
  for (pid_t pid : allPids()) {
    std::string cmd = commandLineOf(pid);
    // Arguments arrive separated by NULs, including a trailing one, so "node\0a.js\0" becomes
    // "node a.js " before the prefix test.
    for (auto& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.starts_with(prefix) && processAlive(pid)) out.push_back(pid);
  }
  return out;
}

std::vector<pid_t> processGroupMembers(pid_t pgid) {
  std::vector<pid_t> out;
  for (pid_t pid : allPids())
    if (auto s = statOf(pid); s && s->second == pgid && s->first != 'Z' && s->first != 'X')
      out.push_back(pid);
  return out;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The deadline is checked only after a failed check, so the last check may come up to 50 ms
    // past the timeout.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool runMainLoopUntil(MainQueue& queue, const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // Checked once first so no timer is made when it already holds; the timer callback then stores
  // each result in held and calls quit on success or past the deadline so that run can return.
  bool held = condition();
  if (held) return true;
  RepeatingTimer check(queue, 50ms, [&] {
    held = condition();
    if (held || std::chrono::steady_clock::now() > end) queue.quit();
  });
  queue.run();
  return held;
}

std::optional<HttpAnswer> httpGet(std::uint16_t port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // A 5 second receive timeout keeps a server that accepts but never answers from blocking recv
  // forever; the loop then ends with whatever came.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // HTTP/1.0 lets the server close the connection after its response, which ends the
  // read-until-close loop below.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string response;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, n);
  ::close(fd);
  // "HTTP/1.1 200 OK"
  if (response.size() < 12 || !response.starts_with("HTTP/")) return std::nullopt;
  HttpAnswer answer;
  // The status follows the first space, so "HTTP/1.1 404 Not Found" gives 404; a response without
  // a blank line keeps an empty body.
  answer.status = std::atoi(response.c_str() + response.find(' ') + 1);
  auto bodyAt = response.find("\r\n\r\n");
  if (bodyAt != std::string::npos) answer.body = response.substr(bodyAt + 4);
  return answer;
}

std::uint16_t portOf(const std::string& url) {
  auto colon = url.rfind(':');
  return colon == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(url.c_str() + colon + 1));
}

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extraEnv) {
  int pipeFds[2];
  // If the pipe fails, pid_ and out_ stay -1, so waitForLine returns none and the destructor does
  // nothing.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  for (auto& e : env) cenv.push_back(e.data());
  cargv.push_back(nullptr);
  cenv.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program; a failed spawn
  // leaves pid_ at -1.
  if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // The write end was closed in the parent just above, so reads see end of output once the child's
  // copies close.
  out_ = pipeFds[0];
}

SpawnedProcess::~SpawnedProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> SpawnedProcess::waitForLine(const std::string& text,
                                                       std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Whole lines only: look from the start of the first line not yet scanned.
    for (std::size_t nl; (nl = output_.find('\n', scanned_)) != std::string::npos; scanned_ = nl + 1) {
      // With output "a\nready\npar" and scanned_ 0, "a" is passed over and "ready" returned with
      // scanned_ 8, leaving "par" until its newline arrives; earlier lines are never seen again.
      std::string line = output_.substr(scanned_, nl - scanned_);
      if (line.find(text) != std::string::npos) {
        scanned_ = nl + 1;
        return line;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // A read of 0 means the write end closed, so no further line can come.
    if (n <= 0) return std::nullopt;
    output_.append(buf, n);
  }
}

std::optional<int> SpawnedProcess::wait(std::chrono::milliseconds timeout) {
  int status = 0;
  // WNOHANG returns 0 while the child runs; only a return equal to pid_ means it was reaped. A
  // child killed by SIGKILL reports 128 + 9 = 137.
  bool done = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
  if (!done) return std::nullopt;
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quillory-test.XXXXXX").string();
  // mkdtemp fills in XXXXXX in place; on failure path is empty and the destructor removes nothing.
  path = ::mkdtemp(pattern.data()) ? pattern : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path.empty()) fs::remove_all(path, ec);
}

std::string systemNode() {
  for (const char* candidate : {"/usr/local/bin/node", "/usr/bin/node"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return "node";
}

std::string makeInstalledLayout(const std::string& root, const std::string& serverScript) {
  namespace fs = std::filesystem;
  const fs::path resources = fs::path(root) / "share/quillory";
  fs::create_directories(resources / "web/apps/web");
  // These filesystem calls throw on failure, for example when a link already exists under root.
  fs::create_symlink(serverScript, resources / "web/apps/web/server.js");
  fs::create_symlink(systemNode(), resources / "node");
  return resources.string();
}

std::optional<WidgetFrame> reportedWidget(SpawnedProcess& app, const std::string& name,
                                          std::chrono::milliseconds timeout) {
  // The trailing space keeps "widget a " from matching "widget ab ..."; "ready" is then sought
  // only in lines after the widget line.
  auto line = app.waitForLine("widget " + name + " ", timeout);
  if (!line || !app.waitForLine("ready", timeout)) return std::nullopt;
  WidgetFrame f;
  const std::string format = "widget " + name + " %d %d %d %d";
  if (std::sscanf(line->c_str(), format.c_str(), &f.x, &f.y, &f.width, &f.height) != 4) return std::nullopt;
  return f;
}

}  // namespace quillory::testing
