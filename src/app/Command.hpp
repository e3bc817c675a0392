#pragma once
#include <functional>
#include <string>
#include <vector>

namespace quillory {

// One subcommand of the quillory executable. Commands register themselves from files in
// src/app/commands/ with a static CommandRegistration.
struct Command {
  std::string name;     // "sidecar"
  std::string usage;    // "sidecar check FILE"
  std::string summary;  // one line for --help
  // Arguments after the command's name. Returns the process's exit status.
  std::function<int(const std::vector<std::string>& args)> run;
};

class CommandRegistry {
 public:
  static void add(Command command);
  static const std::vector<Command>& all();
  static const Command* find(const std::string& name);
};

// `quillory` without a command: the desktop application, its main window showing the
// editor, and its status item. In the background (`quillory --background`, as started at
// login) only the status item until the window is asked for. Returns the process's exit
// status once the user quits.
int runApplication(bool background = false);

struct CommandRegistration {
  explicit CommandRegistration(Command command) { CommandRegistry::add(std::move(command)); }
};

}  // namespace quillory
