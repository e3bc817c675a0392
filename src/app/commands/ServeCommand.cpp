// quillory serve: runs the editor server under the same supervision the application gives
// it (free port, restarts, log), in the foreground, until Ctrl-C.
#include <cstdio>
#include <optional>
#include <string>

#include "app/commands/Commands.hpp"
#include "platform/AppDirectories.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "platform/linux/LinuxSignals.hpp"
#include "shell/EmbeddedServer.hpp"

namespace quillory {
namespace {

// Statuses of sysexits.h: the packaged editor is a service this build may not have.
constexpr int exitUsage = 64;
constexpr int exitUnavailable = 69;

int serve(const std::vector<std::string>& args) {
  if (!args.empty()) {
    bool help = args[0] == "--help" || args[0] == "-h";
    std::fprintf(
        help ? stdout : stderr,
        "Usage: quillory serve\n\nRuns the editor server of an installed Quillory in the foreground and\n"
        "prints the editor's address once it answers. Ctrl-C stops it.\n");
    return help ? 0 : exitUsage;
  }

  Platform platform = lnx::makeLinuxPlatform();
  auto server = EmbeddedServer::shared(EmbeddedServer::dependencies(platform));
  if (!server->isPackaged()) {
    auto resources = platform.directories->resourceDirectory();
    std::fprintf(stderr,
                 "quillory serve: no packaged editor here (looked for %s).\n"
                 "Install Quillory first (cmake --install BUILD --prefix PREFIX, then run "
                 "PREFIX/bin/quillory serve),\n"
                 "or set QUILLORY_RESOURCES to a directory holding node and %s.\n"
                 "To work on the editor itself, run `pnpm --filter @quillory/web dev` in web/.\n",
                 resources ? (*resources / EmbeddedServer::serverScriptPath).c_str()
                           : "<prefix>/share/quillory next to this executable",
                 EmbeddedServer::serverScriptPath);
    return exitUnavailable;
  }

  int status = 0;
  std::optional<std::string> announced;
  auto& queue = *platform.mainQueue;
  auto observation = server->stateChanged.subscribe([&] {
    const auto& state = server->state();
    if (auto url = server->url(); url && url != announced) {
      // A restart moves the server to a new port: say so each time.
      std::printf("%s %s\n", announced ? "The editor moved to" : "The editor runs at", url->c_str());
      std::fflush(stdout);
      announced = url;
    } else if (auto failed = state.asFailed()) {
      std::fprintf(stderr, "quillory serve: %s\n", failed->message.c_str());
      status = 1;
      server->stop();
      queue.quit();
    }
  });
  lnx::onTerminationSignals([&](int) {
    std::printf("Stopping the editor server.\n");
    std::fflush(stdout);
    server->stop();
    queue.quit();
  });

  std::printf("Starting the editor server (log: %s). Ctrl-C stops it.\n", server->logDisplayPath().c_str());
  std::fflush(stdout);
  // Started from inside the loop, so a failure at once can end it.
  queue.async([server] { server->startIfPackaged(); });
  queue.run();
  return status;
}

}  // namespace

Command serveCommand() {
  return {
      "serve",
      "serve",
      "run the installed editor server in the foreground and print its address",
      serve,
  };
}

}  // namespace quillory
