#include "platform/linux/LinuxChildProcesses.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillory::lnx {

namespace {

// Shared by the handle and the child watch; the watch may outlive the handle.
struct Watched {
  GPid pid = 0;
  bool ended = false;
  std::optional<int> exitStatus;
  ChildProcessLauncher::TerminationHandler onExit;
};

class LinuxChildProcess final : public ChildProcess {
 public:
  explicit LinuxChildProcess(std::shared_ptr<Watched> w) : watched_(std::move(w)) {}
  std::int32_t processIdentifier() const override { return watched_->pid; }
  std::optional<int> exitStatus() const override { return watched_->exitStatus; }
  void terminate() override {
    // Until the watch has reaped it, the id cannot name another process group.
    if (!watched_->ended) ::kill(-watched_->pid, SIGTERM);
  }

 private:
  std::shared_ptr<Watched> watched_;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
void childSetup(void*) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
}

void childEnded(GPid pid, gint status, gpointer data) {
  auto& watched = **static_cast<std::shared_ptr<Watched>*>(data);
  g_spawn_close_pid(pid);
  watched.ended = true;
  if (WIFEXITED(status)) watched.exitStatus = WEXITSTATUS(status);
  // The group leader is gone; sweep what it left running (a wrapper's watchdog loop).
  ::kill(-pid, SIGTERM);
  if (auto onExit = std::move(watched.onExit)) onExit();
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> LinuxChildProcessLauncher::launch(const ChildProcessSpec& processSpec,
                                                                        TerminationHandler onExit) {
  std::vector<std::string> argvStrings{processSpec.executable.string()};
  argvStrings.insert(argvStrings.end(), processSpec.arguments.begin(), processSpec.arguments.end());
  std::vector<std::string> envStrings;
  for (auto& [k, v] : processSpec.environment) envStrings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& s : argvStrings) argv.push_back(s.data());
  for (auto& s : envStrings) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int outputFd = -1;
  // Not through a link: one put at the log's name would have the child write over its target.
  if (processSpec.outputFile)
    outputFd =
        ::open(processSpec.outputFile->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);

  std::vector<int> sourceFds, targetFds;
  if (processSpec.listeningSocket) {
    sourceFds.push_back(*processSpec.listeningSocket);
    targetFds.push_back(ChildProcessSpec::listeningSocketDescriptor);
  }

  GPid pid = 0;
  GError* error = nullptr;
  const std::string dir = processSpec.workingDirectory.string();
  gboolean ok = g_spawn_async_with_pipes_and_fds(
      dir.empty() ? nullptr : dir.c_str(), argv.data(), envp.data(),
      GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL), &childSetup, nullptr, -1,
      outputFd, outputFd, sourceFds.data(), targetFds.data(), sourceFds.size(), &pid, nullptr, nullptr,
      nullptr, &error);
  if (outputFd >= 0) ::close(outputFd);
  if (!ok) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(message);
  }

  auto watched = std::make_shared<Watched>();
  watched->pid = pid;
  watched->onExit = std::move(onExit);
  g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, &childEnded, new std::shared_ptr<Watched>(watched),
                         [](gpointer d) { delete static_cast<std::shared_ptr<Watched>*>(d); });
  return std::make_shared<LinuxChildProcess>(watched);
}

}  // namespace quillory::lnx
