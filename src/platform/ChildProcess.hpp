#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.hpp"

namespace quillory {

// What to start: the whole environment is given (the caller copies the parent's when it
// wants it), so nothing leaks in by accident.
struct ChildProcessSpec {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // after the program name
  std::filesystem::path workingDirectory;
  std::map<std::string, std::string> environment;
  // Standard output and standard error are appended to this file; none: both stay where
  // the parent's go. A file that cannot be opened counts as none, and so does a symbolic
  // link at its name (files::replaceFile makes a fresh file there first without following one).
  std::optional<std::filesystem::path> outputFile;
  // A listening socket (LoopbackListener::descriptor()) the child finds open as descriptor
  // `listeningSocketDescriptor`; no other descriptor of ours reaches the child.
  std::optional<int> listeningSocket;
  static constexpr int listeningSocketDescriptor = 3;
};

// A started child. Main thread.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::int32_t processIdentifier() const = 0;
  // Main thread. Asks the child and whatever it started to end (SIGTERM); does nothing
  // once the child has ended. The termination handler still runs when it ends.
  virtual void terminate() = 0;
  // Main thread. Once the child has ended: its exit status when it exited by itself, none
  // when a signal ended it (or while it runs).
  virtual std::optional<int> exitStatus() const { return std::nullopt; }
};

class ChildProcessLauncher {
 public:
  using TerminationHandler = std::function<void()>;
  virtual ~ChildProcessLauncher() = default;
  // Main thread. Starts the child, or says why it could not (a user-facing description).
  // onExit runs once, on the main queue, when the child has ended.
  virtual Result<std::shared_ptr<ChildProcess>> launch(const ChildProcessSpec& processSpec,
                                                       TerminationHandler onExit) = 0;
};

}  // namespace quillory
