#pragma once
#include <functional>
#include <string>
#include <vector>

namespace quillory {

// One subcommand of the quillory executable.
struct Command {
  std::string name;     // "sidecar"
  std::string usage;    // "sidecar check FILE"
  std::string summary;  // one line for --help
  // Arguments after the command's name. Returns the process's exit status.
  std::function<int(const std::vector<std::string>& args)> run;
};

// `quillory` without a command: the desktop application, its main window showing the
// editor, and its status item. In the background (`quillory --background`, as started at
// login) only the status item until the window is asked for. Returns the process's exit
// status once the user quits.
int runApplication(bool background = false);

}  // namespace quillory
