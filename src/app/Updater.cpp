#include "app/Updater.hpp"

#include <fstream>

#include "platform/Log.hpp"

namespace quillory {

namespace fs = std::filesystem;
using Phase = Updater::Status::Phase;

namespace {

// A file the updater no longer needs; one that stays only takes room. A path under a file
// names no file either.
void removeLogged(const fs::path& file) {
  std::error_code ec;
  if (!fs::remove(file, ec) && ec && ec != std::errc::not_a_directory)
    log::warning(log::domain::app, "Could not remove %s: %s", file.c_str(), ec.message().c_str());
}

}  // namespace

Updater::Updater(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::shared_ptr<Updater> Updater::make(Dependencies dependencies) {
  return std::shared_ptr<Updater>(new Updater(std::move(dependencies)));
}

Updater::~Updater() = default;

void Updater::startScheduledChecks() {
  if (schedule_) return;
  std::weak_ptr<Updater> weak = weak_from_this();
  schedule_ = std::make_unique<RepeatingTimer>(*dependencies_.mainQueue, checkInterval, [weak] {
    if (auto self = weak.lock()) self->check(false);
  });
  check(false);
}

void Updater::checkForUpdates() { check(true); }

void Updater::check(bool userInitiated) {
  if (status_.phase == Phase::checking || status_.phase == Phase::installing) {
    // A person who asks while a scheduled check runs gets to see its outcome.
    status_.userInitiated = status_.userInitiated || userInitiated;
    return;
  }
  // What is offered stays offered until a newer check decides otherwise; a scheduled check
  // does not take the offer away from the window while it runs.
  if (!userInitiated && status_.phase == Phase::offered) return;
  // Until Quillory is started again it runs the old version and would offer the new one
  // once more: a person who asks is told again what to do.
  if (status_.phase == Phase::installed) {
    if (userInitiated) setStatus(Phase::installed, status_.message);
    return;
  }
  status_.userInitiated = userInitiated;
  setStatus(Phase::checking, "Checking for updates…");
  std::weak_ptr<Updater> weak = weak_from_this();
  fetch(dependencies_.settings.feedURL, feedTimeout, [weak](Result<std::string> feed) {
    if (auto self = weak.lock()) self->feedArrived(std::move(feed));
  });
}

void Updater::fetch(const std::string& url, std::chrono::nanoseconds timeout,
                    std::function<void(Result<std::string>)> completion) {
  dependencies_.http->get(url, timeout, [completion = std::move(completion)](Result<HttpResponse> response) {
    if (!response) return completion(std::unexpected(response.error()));
    if (response->statusCode < 200 || response->statusCode > 299)
      return completion(fail("the server answered " + std::to_string(response->statusCode)));
    completion(std::move(response->body));
  });
}

void Updater::feedArrived(Result<std::string> feed) {
  auto choice = chooseUpdate(feed, dependencies_.settings.installed);
  if (!choice) return finish(std::move(choice.error()));
  std::weak_ptr<Updater> weak = weak_from_this();
  AppcastEntry entry = *choice;
  setStatus(Phase::checking, "Downloading Quillory " + entry.version + "…");
  fetch(entry.url, downloadTimeout, [weak, entry](Result<std::string> file) {
    if (auto self = weak.lock()) self->downloadArrived(entry, std::move(file));
  });
}

void Updater::downloadArrived(const AppcastEntry& entry, Result<std::string> file) {
  auto decision = verifyUpdate(entry, file, dependencies_.settings.publicKey);
  if (decision.offered()) {
    // Only a file whose signature checked out is ever written where the installer reads.
    std::error_code ec;
    if (fs::create_directories(dependencies_.downloadDirectory, ec); ec)
      log::warning(log::domain::app, "Could not create %s: %s", dependencies_.downloadDirectory.c_str(),
                   ec.message().c_str());
    fs::path path =
        dependencies_.downloadDirectory /
        ("quillory_" + entry.version + "_" + dependencies_.settings.installed.architecture + ".deb");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file->data(), static_cast<std::streamsize>(file->size()));
    out.close();
    if (!out) {
      decision = UpdateDecision{UpdateDecision::Verdict::downloadFailed,
                                "Quillory " + entry.version + " could not be saved in " + path.string() + ".",
                                entry};
      removeLogged(path);
    } else {
      offeredFile_ = path;
    }
  }
  finish(std::move(decision));
}

void Updater::finish(UpdateDecision decision) {
  status_.decision = decision;
  if (decision.offered()) return setStatus(Phase::offered, decision.reason);
  offeredFile_.reset();
  setStatus(Phase::idle, decision.reason);
}

std::optional<ChildProcessSpec> Updater::installerFor(const fs::path& file) const {
  auto find = [this](const char* name) {
    return dependencies_.findProgram ? dependencies_.findProgram(name) : std::nullopt;
  };
  ChildProcessSpec command;
  command.environment = dependencies_.environment;
  command.outputFile = dependencies_.installerLog;
  auto pkexec = find("pkexec");
  auto aptGet = find("apt-get");
  if (pkexec && aptGet) {
    // --no-remove: an update that would take other packages away is left to a person.
    command.executable = *pkexec;
    command.arguments = {aptGet->string(), "install", "--yes", "--no-remove", file.string()};
    return command;
  }
  if (auto software = find("gnome-software")) {
    command.executable = *software;
    command.arguments = {"--local-filename=" + file.string()};
    return command;
  }
  return std::nullopt;
}

void Updater::installOffered() {
  if (status_.phase != Phase::offered || !offeredFile_) return;
  const std::string version =
      status_.decision && status_.decision->entry ? status_.decision->entry->version : "";
  auto command = installerFor(*offeredFile_);
  if (!command)
    return setStatus(Phase::failed,
                     "No package installer was found. Install the update with: sudo apt install " +
                         offeredFile_->string());
  std::weak_ptr<Updater> weak = weak_from_this();
  auto launched = dependencies_.childProcesses->launch(*command, [weak] {
    if (auto self = weak.lock())
      self->installerEnded(self->installer_ ? self->installer_->exitStatus() : std::nullopt);
  });
  if (!launched)
    return setStatus(Phase::failed,
                     "The package installer could not be started: " + launched.error().message);
  installer_ = *launched;
  installerReportsOutcome_ = command->executable.filename() == "pkexec";
  setStatus(Phase::installing, "Installing Quillory " + version + "…");
}

void Updater::installerEnded(std::optional<int> exitStatus) {
  installer_.reset();
  const std::string version =
      status_.decision && status_.decision->entry ? status_.decision->entry->version : "";
  if (!installerReportsOutcome_)
    // The software tool hands the file to its own window and leaves: it says how it went.
    return setStatus(Phase::installed,
                     "Quillory " + version + " was handed to the software tool to install.");
  if (exitStatus && *exitStatus == 0) {
    if (offeredFile_) removeLogged(*offeredFile_);
    offeredFile_.reset();
    return setStatus(Phase::installed,
                     "Quillory " + version + " is installed. Quit and start Quillory to use it.");
  }
  // Cancelled at the password prompt, or refused by the installer: the file stays offered.
  setStatus(Phase::offered,
            "Quillory " + version + " was not installed" +
                (dependencies_.installerLog ? " (see " + dependencies_.installerLog->string() + ")"
                                            : std::string()) +
                ". It is still available.");
}

void Updater::setStatus(Phase phase, std::string message) {
  status_.phase = phase;
  status_.message = std::move(message);
  statusChanged_.send();
}

}  // namespace quillory
