/*
 * Wires the updater into the application. It builds the Updater's dependencies from the platform
 * (a download folder in the user's cache, the install log, the process environment, a program
 * finder limited to /usr/bin, the installed helper's path, and the build's feed, key and release),
 * and turns each status change into the notice the shell shows. startUpdater runs once; only in a
 * packaged build with an updater does it enable the check command, subscribe to status changes and
 * start the scheduled checks. checkForUpdatesRequested applies the same packaged test before a
 * manual check.
 */
#include <unistd.h>

#include "BuildConfig.hpp"
#include "app/QuilloryApp.hpp"
#include "app/Updater.hpp"
#include "platform/AppDirectories.hpp"
#include "platform/Platform.hpp"
#include "platform/ProcessInfo.hpp"
#include "shell/EmbeddedServer.hpp"

namespace quillory {

namespace fs = std::filesystem;

namespace {

std::optional<ShellApplication::Notice> noticeFor(const std::shared_ptr<Updater>& updater) {
  using Phase = Updater::Status::Phase;
  const auto& status = updater->status();
  switch (status.phase) {
    case Phase::offered:
      // The Install action holds only a weak reference, so pressing it after the updater is gone
      // does nothing.
      return ShellApplication::Notice{status.message, "Install", [weak = std::weak_ptr<Updater>(updater)] {
                                        if (auto u = weak.lock()) u->installOffered();
                                      }};
    case Phase::installing:
    case Phase::installed:
    case Phase::failed:
      // These phases show their message with no action button.
      return ShellApplication::Notice{status.message, {}, {}};
    case Phase::idle:
    case Phase::checking:
      // A scheduled check says nothing until it has something to offer.
      if (status.userInitiated) return ShellApplication::Notice{status.message, {}, {}};
      return std::nullopt;
  }
  return std::nullopt;
}

// Only the system's own folders: the user's PATH is the user's to change, and what is
// found here may run as root.
std::optional<fs::path> findSystemProgram(const std::string& name) {
  fs::path candidate = fs::path("/usr/bin") / name;
  std::error_code ec;
  // Both tests must pass: a directory, or a file without execute permission, at that name counts
  // as no program.
  if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  return std::nullopt;
}

}  // namespace

Updater::Dependencies Updater::dependencies(const Platform& platform) {
  auto environment = platform.processInfo->environment();
  auto value = [&](const char* key) {
    auto it = environment.find(key);
    return it == environment.end() ? std::string() : it->second;
  };
  // An unset or empty XDG_CACHE_HOME falls back to ~/.cache, so a home of /home/a gives downloads
  // in /home/a/.cache/Quillory/updates.
  fs::path cache = value("XDG_CACHE_HOME").empty() ? platform.directories->homeDirectory() / ".cache"
                                                   : fs::path(value("XDG_CACHE_HOME"));
  return Dependencies{
      .mainQueue = platform.mainQueue,
      .http = platform.http,
      .childProcesses = platform.childProcesses,
      .downloadDirectory = cache / "Quillory/updates",
      .installerLog = platform.directories->logDirectory() / "update-install.log",
      .environment = environment,
      .findProgram = findSystemProgram,
      .installHelper = fs::path(build::installPrefix) / "libexec/quillory/install-update",
      .settings = {build::updateFeedURL, build::updatePublicKey,
                   InstalledRelease{build::version, build::debArchitecture}},
  };
}

void QuilloryApp::startUpdater() {
  // Later calls return here, so there is never a second subscription or schedule.
  if (updaterStarted_) return;
  updaterStarted_ = true;
  auto updater = dependencies_.updater;
  // An unpackaged build is a developer's: it never checks by itself, nor on request.
  const bool packaged = updater && dependencies_.server->isPackaged();
  dependencies_.application->setCanCheckForUpdates(packaged);
  if (!packaged) return;
  updaterObservation_ = updater->statusChanged().subscribe(
      [application = std::weak_ptr<ShellApplication>(dependencies_.application),
       weakUpdater = std::weak_ptr<Updater>(updater)] {
        auto app = application.lock();
        auto u = weakUpdater.lock();
        // For a quiet scheduled check, noticeFor gives nullopt, and that is what showNotice
        // receives.
        if (app && u) app->showNotice(noticeFor(u));
      });
  updater->startScheduledChecks();
}

void QuilloryApp::checkForUpdatesRequested() {
  // This is the same packaged test as in startUpdater, so in an unpackaged build a request does
  // nothing.
  if (dependencies_.updater && dependencies_.server->isPackaged()) dependencies_.updater->checkForUpdates();
}

}  // namespace quillory
