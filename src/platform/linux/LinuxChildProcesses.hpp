#pragma once
#include "platform/ChildProcess.hpp"

namespace quillory::lnx {

// Children started with GLib's spawn (fork/exec), each leading a process group of its own,
// so terminate() reaches what the child started too and Ctrl-C in our terminal does not.
// Their end is seen through a GLib child watch on the default main context (the main
// queue). When a child ends, whatever is left of its group gets SIGTERM: a wrapper's
// helpers must not outlive it.
class LinuxChildProcessLauncher final : public ChildProcessLauncher {
 public:
  // Main thread.
  Result<std::shared_ptr<ChildProcess>> launch(const ChildProcessSpec& processSpec,
                                               TerminationHandler onExit) override;
};

}  // namespace quillory::lnx
