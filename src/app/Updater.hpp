#pragma once
// Quillory's own updater: reads the update feed, downloads a newer release whose release
// signature (over its version, architecture, size and SHA-256) checks out with the key
// built into Quillory, checks the download against it, and only then offers it.
// Installing hands the file to a helper that runs as root, copies it where only root
// writes, checks that copy again and installs the copy: the file in the user's cache can
// be replaced by any program of the user between the check and the installation.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/Appcast.hpp"
#include "platform/ChangeSignal.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/HttpClient.hpp"
#include "platform/MainQueue.hpp"

namespace quillory {

struct Platform;

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  struct Settings {
    std::string feedURL;
    std::string publicKey;  // base64 of the Ed25519 public key releases are signed with
    InstalledRelease installed;
    // Off only where a test serves the feed and releases from this machine over plain HTTP.
    bool httpsOnly = true;
  };

  struct Dependencies {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<ChildProcessLauncher> childProcesses;
    // Where a checked download waits for its installation (in the user's cache).
    std::filesystem::path downloadDirectory;
    // Where the installer writes what it says (the log directory).
    std::optional<std::filesystem::path> installerLog;
    // The environment the installer runs in (the process's own: the desktop's session).
    std::map<std::string, std::string> environment;
    // The full path of an installed program, or none. Looked for in the system's own
    // folders, never through the user's PATH: what pkexec runs as root must be the system's.
    std::function<std::optional<std::filesystem::path>(const std::string&)> findProgram;
    // The helper pkexec runs as root to check and install a release (absolute; installed
    // with Quillory, so only root can change it).
    std::filesystem::path installHelper;
    Settings settings;
  };

  // Checks at start and then this often, in a packaged build.
  static constexpr std::chrono::hours checkInterval{24};
  static constexpr std::chrono::seconds feedTimeout{30};
  static constexpr std::chrono::minutes downloadTimeout{10};

  struct Status {
    enum class Phase { idle, checking, offered, installing, installed, failed };
    Phase phase = Phase::idle;
    // What a person is told in this phase (empty while idle).
    std::string message;
    // Whether a person asked for this check: a scheduled check that offers nothing stays quiet.
    bool userInitiated = false;
    std::optional<UpdateDecision> decision;  // of the last finished check
  };

  static std::shared_ptr<Updater> make(Dependencies dependencies);
  // This Quillory's updater on `platform`, with the feed and key it was built with.
  static Dependencies dependencies(const Platform& platform);
  ~Updater();

  // Main thread. Checks now and then every checkInterval until the updater goes.
  void startScheduledChecks();
  // Main thread. Checks now ("Check for Updates…"): what it finds is shown even when
  // nothing is offered. Ignored while a check or an installation runs.
  void checkForUpdates();
  // Main thread. Hands the offered, checked file to the package installer.
  void installOffered();

  // Main thread.
  const Status& status() const { return status_; }
  // Sent after the status changed (not before, unlike the controller's announcements).
  ChangeSignal& statusChanged() { return statusChanged_; }
  // The file a check downloaded and verified, while one is offered.
  std::optional<std::filesystem::path> offeredFile() const { return offeredFile_; }

  // The installer of the offered release in `file`: `pkexec HELPER FILE SIZE SHA256 VERSION
  // ARCHITECTURE` (an argument list, never a shell line), the helper checking the file as
  // root against what was verified here; else the desktop's software tool; none when
  // neither is installed.
  std::optional<ChildProcessSpec> installerFor(const std::filesystem::path& file) const;

  // What the install helper exits with when its copy of the file is not the release it was
  // told of (the file was replaced after the check).
  static constexpr int installHelperRefusedFile = 65;

 private:
  explicit Updater(Dependencies dependencies);
  void check(bool userInitiated);
  void fetch(const std::string& url, std::chrono::nanoseconds timeout,
             std::function<void(Result<std::string>)> completion);
  void feedArrived(Result<std::string> feed);
  void downloadArrived(const AppcastEntry& entry, Result<std::string> file);
  void finish(UpdateDecision decision);
  void installerEnded(std::optional<int> exitStatus);
  void withdrawReplacedFile(const std::string& version);
  std::string offeredVersion() const;
  void setStatus(Status::Phase phase, std::string message);

  Dependencies dependencies_;
  Status status_;
  ChangeSignal statusChanged_;
  std::optional<std::filesystem::path> offeredFile_;
  std::shared_ptr<ChildProcess> installer_;
  bool installerReportsOutcome_ = false;  // apt-get's exit status says whether it installed
  std::unique_ptr<RepeatingTimer> schedule_;
};

}  // namespace quillory
