// quillory export FOLDER: the editor's own export (an MP4 of the trimmed recording with its
// clicks shown, and a step-by-step guide) from a terminal. The work is the editor's Node
// code, run with the Node.js an installed Quillory ships beside it, or, in a build tree,
// the source tree's editor with the node on PATH; this command only finds and starts it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/Commands.hpp"
#include "platform/linux/LinuxProcessInfo.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;

constexpr int exitUsage = 64;
constexpr const char* usageText =
    "Usage: quillory export FOLDER [--from SECONDS] [--to SECONDS] [--clicks] [--zoom] [--guide]\n"
    "                       [--no-system-audio] [--no-microphone]\n\n"
    "Exports the recording in FOLDER as an MP4 into its Exports folder: the part between\n"
    "--from and --to (else the trim saved in the editor, else all of it), with click rings\n"
    "(--clicks) and a zoom towards each click (--zoom). --guide also writes its step-by-step\n"
    "guide as HTML and as Markdown with PNG pictures. Shows progress on a terminal and prints\n"
    "the files it wrote as JSON: {\"video\": PATH, \"guide\": {\"html\": PATH, \"markdown\": PATH}}.\n"
    "Exit status: 0 exported, 1 failed (the reason goes to standard error).\n";

constexpr const char* exportScript = "web/apps/web/export.js";

struct Runner {
  std::string node;  // a path, or a name looked up on PATH
  fs::path script;
};

// The installed layout first; a build tree's source otherwise.
std::optional<Runner> findRunner(std::vector<fs::path>& looked) {
  std::error_code ec;
  if (auto resources = lnx::LinuxAppDirectories().resourceDirectory()) {
    auto script = *resources / exportScript;
    looked.push_back(script);
    if (fs::is_regular_file(script, ec)) return Runner{(*resources / "node").string(), script};
  }
#ifdef QUILLORY_WEB_SOURCE_DIR
  fs::path script = fs::path(QUILLORY_WEB_SOURCE_DIR) / "export.js";
  looked.push_back(script);
  if (fs::is_regular_file(script, ec)) return Runner{"node", script};
#endif
  return std::nullopt;
}

int runExport(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(usageText, stdout);
      return 0;
    }
  }
  if (args.empty()) {
    std::fputs(usageText, stderr);
    return exitUsage;
  }
  std::vector<fs::path> looked;
  auto runner = findRunner(looked);
  if (!runner) {
    std::string where;
    for (const auto& p : looked) where += (where.empty() ? "" : ", ") + p.string();
    std::fprintf(stderr, "quillory export: the editor's export code is not here (looked for %s).\n",
                 where.empty() ? exportScript : where.c_str());
    return 1;
  }
  std::vector<std::string> argv{runner->node, runner->script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::fflush(stdout);
  // Node takes over this process: its progress, its JSON and its exit status are ours.
  ::execvp(raw[0], raw.data());
  std::fprintf(stderr, "quillory export: could not run Node.js (%s): %s\n", runner->node.c_str(),
               std::strerror(errno));
  return 1;
}

}  // namespace

Command exportCommand() {
  return {
      "export",
      "export FOLDER [OPTIONS]",
      "export a recording as MP4, and its step-by-step guide, into its Exports folder",
      runExport,
  };
}

}  // namespace quillory
