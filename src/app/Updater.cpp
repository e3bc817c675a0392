#include "app/Updater.hpp"

#include <fstream>
#include <iterator>

#include "platform/Log.hpp"
#include "platform/NewFiles.hpp"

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

std::optional<std::string> readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in && !in.eof()) return std::nullopt;
  return bytes;
}

bool isHttps(const std::string& url) { return url.starts_with("https://"); }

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
  const bool httpsOnly = dependencies_.settings.httpsOnly;
  if (httpsOnly && !isHttps(url)) return completion(fail("the address is not https: " + url));
  dependencies_.http->get(
      url, timeout, [completion = std::move(completion), httpsOnly](Result<HttpResponse> response) {
        if (!response) return completion(std::unexpected(response.error()));
        // A redirect may lead anywhere; what answered must be as safe as what was asked.
        if (httpsOnly && !response->url.empty() && !isHttps(response->url))
          return completion(fail("the server sent it to an address that is not https: " + response->url));
        if (response->statusCode < 200 || response->statusCode > 299)
          return completion(fail("the server answered " + std::to_string(response->statusCode)));
        completion(std::move(response->body));
      });
}

void Updater::feedArrived(Result<std::string> feed) {
  const auto& settings = dependencies_.settings;
  std::vector<std::string> passedOver;
  auto choice = chooseUpdate(feed, UpdatePolicy{settings.installed, settings.publicKey, settings.httpsOnly},
                             &passedOver);
  for (const auto& why : passedOver) log::warning(log::domain::app, "%s", why.c_str());
  if (!choice) return finish(std::move(choice.error()));
  std::weak_ptr<Updater> weak = weak_from_this();
  AppcastEntry entry = *choice;
  setStatus(Phase::checking, "Downloading Quillory " + entry.version + "…");
  fetch(entry.url, downloadTimeout, [weak, entry](Result<std::string> file) {
    if (auto self = weak.lock()) self->downloadArrived(entry, std::move(file));
  });
}

void Updater::downloadArrived(const AppcastEntry& entry, Result<std::string> file) {
  auto decision = verifyUpdate(entry, file);
  if (decision.offered()) {
    // Only a file whose signature checked out is ever written where the installer reads.
    std::error_code ec;
    if (fs::create_directories(dependencies_.downloadDirectory, ec); ec)
      log::warning(log::domain::app, "Could not create %s: %s", dependencies_.downloadDirectory.c_str(),
                   ec.message().c_str());
    fs::path path =
        dependencies_.downloadDirectory /
        ("quillory_" + entry.version + "_" + dependencies_.settings.installed.architecture + ".deb");
    // A link planted at the name is replaced, its target never written; readers see the
    // old file or the whole new one.
    auto written = files::replaceFile(path, *file, 0600);
    if (!written) {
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
  const auto entry = status_.decision ? status_.decision->entry : std::nullopt;
  auto pkexec = find("pkexec");
  if (pkexec && entry && entry->size && entry->sha256 && !dependencies_.installHelper.empty()) {
    command.executable = *pkexec;
    command.arguments = {dependencies_.installHelper.string(),
                         file.string(),
                         std::to_string(*entry->size),
                         *entry->sha256,
                         entry->version,
                         dependencies_.settings.installed.architecture};
    return command;
  }
  if (auto software = find("gnome-software")) {
    command.executable = *software;
    command.arguments = {"--local-filename=" + file.string()};
    return command;
  }
  return std::nullopt;
}

std::string Updater::offeredVersion() const {
  return status_.decision && status_.decision->entry ? status_.decision->entry->version : "";
}

void Updater::installOffered() {
  if (status_.phase != Phase::offered || !offeredFile_) return;
  const std::string version = offeredVersion();
  // Not the guard (the file can still change after this read: the helper checks its own
  // copy as root), but a replaced file is told apart from a failed installation at once.
  auto bytes = readWhole(*offeredFile_);
  if (!bytes || !status_.decision->entry || !matchesRelease(*status_.decision->entry, *bytes))
    return withdrawReplacedFile(version);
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

void Updater::withdrawReplacedFile(const std::string& version) {
  log::warning(log::domain::app, "The downloaded file of Quillory %s is no longer the one that was checked",
               version.c_str());
  if (offeredFile_) removeLogged(*offeredFile_);
  offeredFile_.reset();
  setStatus(Phase::failed, "The downloaded Quillory " + version +
                               " was changed after it was checked, so it was not installed. Check for "
                               "updates to download it again.");
}

void Updater::installerEnded(std::optional<int> exitStatus) {
  installer_.reset();
  const std::string version = offeredVersion();
  if (!installerReportsOutcome_)
    // The software tool hands the file to its own window and leaves: it says how it went.
    return setStatus(Phase::installed,
                     "Quillory " + version + " was handed to the software tool to install.");
  if (exitStatus && *exitStatus == installHelperRefusedFile) return withdrawReplacedFile(version);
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
