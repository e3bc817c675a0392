/*
 * Entry point of the quillory executable. With no arguments, or with `--background` as the only
 * argument, it runs the full application. Otherwise it handles `--help` or `--version` itself, or
 * looks up the first argument in a fixed table of subcommands and hands that subcommand the
 * remaining arguments. An unknown command name exits with 64.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "BuildConfig.hpp"
#include "app/commands/Commands.hpp"
#include "platform/linux/GLibLog.hpp"

namespace {

// Every subcommand, in the order --help lists them.
const std::vector<quillory::Command>& commands() {
  // Built on the first call and kept as a function-local static, so each command factory runs once
  // however often the table is read.
  static const std::vector<quillory::Command> table{
      quillory::exportCommand(), quillory::inspectCommand(), quillory::microphonesCommand(),
      quillory::pickCommand(),   quillory::recordCommand(),  quillory::recordingsCommand(),
      quillory::serveCommand(),  quillory::sidecarCommand(), quillory::sourcesCommand(),
  };
  return table;
}

const quillory::Command* findCommand(const std::string& name) {
  for (const auto& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

void printHelp() {
  std::printf("Quillory %s: a screen recorder that knows what you clicked.\n\n", quillory::build::version);
  std::printf("Usage: quillory [COMMAND [ARGS...]]\n\n");
  std::printf(
      "Without a command, opens Quillory's window with the editor and puts its status item\n"
      "in the panel (a second start brings that window forward).\n\nCommands:\n");
  // `%-34s` pads each usage to 34 columns so the summaries line up; a longer usage pushes its
  // summary further right.
  for (const auto& c : commands()) std::printf("  %-34s %s\n", c.usage.c_str(), c.summary.c_str());
  std::printf("  %-34s %s\n", "--background",
              "start with the status item only, unless Quillory runs already");
  std::printf("  %-34s %s\n", "--version", "print the version");
  std::printf("  %-34s %s\n", "--help", "print this help");
}

}  // namespace

int main(int argc, char** argv) {
  quillory::lnx::useGLibLog();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return quillory::runApplication();
  // `--background` counts only as the sole argument; followed by anything, it reaches
  // `findCommand` and is reported as an unknown command.
  if (args.size() == 1 && args[0] == "--background") return quillory::runApplication(true);
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printHelp();
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("quillory %s\n", quillory::build::version);
    return 0;
  }
  const auto* command = findCommand(args[0]);
  if (!command) {
    std::fprintf(stderr, "quillory: unknown command '%s' (see quillory --help)\n", args[0].c_str());
    return 64;
  }
  // The command sees only the arguments after its own name; for example, `quillory sidecar check
  // F` passes `{"check", "F"}`.
  return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
}
