// The updater on the real backends: the feed and the release served over HTTP on this
// machine, libsoup fetching them, libsodium checking the signature, and the installer
// started as a child process whose exit status decides what the window says.
#include "app/Updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fakes/TestSigningKey.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "support/PageServer.hpp"
#include "support/ProcessTree.hpp"

using namespace quillory;
using namespace quillory::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Verdict = UpdateDecision::Verdict;
using Phase = Updater::Status::Phase;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every byte value, NULs included, over a couple of megabytes: a download is bytes, not text.
std::string releaseBytes() {
  std::string bytes(2 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

class UpdaterOnLinux : public ::testing::Test {
 protected:
  Platform platform = lnx::makeLinuxPlatform();
  PageServer server;
  TempDir dir;
  fakes::TestSigningKey key;
  const std::string release = releaseBytes();
  fs::path downloads = fs::path(dir.path) / "cache/Quillory/updates";
  fs::path installerArguments = fs::path(dir.path) / "installer-arguments";

  // Quillory 1.2.0 (amd64) reading the feed at /appcast.json; "pkexec" is a stand-in that
  // writes its arguments, one a line, and exits with $STAND_IN_STATUS.
  std::shared_ptr<Updater> makeUpdater(const std::string& standInStatus = "0") {
    fs::path standIn = fs::path(dir.path) / "pkexec";
    std::ofstream(standIn) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << installerArguments.string()
                           << "'\nexit \"$STAND_IN_STATUS\"\n";
    fs::permissions(standIn, fs::perms::owner_all);
    return Updater::make(Updater::Dependencies{
        .mainQueue = platform.mainQueue,
        .http = platform.http,
        .childProcesses = platform.childProcesses,
        .downloadDirectory = downloads,
        .installerLog = fs::path(dir.path) / "update-install.log",
        .environment = {{"PATH", "/usr/bin:/bin"}, {"STAND_IN_STATUS", standInStatus}},
        .findProgram = [standIn](const std::string& name) -> std::optional<fs::path> {
          if (name == "pkexec") return standIn;
          if (name == "apt-get") return fs::path("/usr/bin/apt-get");
          return std::nullopt;
        },
        .settings = {server.origin() + "/appcast.json", key.publicKey(), InstalledRelease{"1.2.0", "amd64"}},
    });
  }

  void publish(const std::string& version, const std::string& signature) {
    const std::string path = "/quillory_" + version + "_amd64.deb";
    server.page("/appcast.json", nlohmann::json{{"items",
                                                 {{{"version", version},
                                                   {"url", server.origin() + path},
                                                   {"architecture", "amd64"},
                                                   {"ed25519Signature", signature}}}}}
                                     .dump());
    server.page(path, release);
  }

  const Updater::Status& checkAndWait(Updater& updater) {
    updater.checkForUpdates();
    EXPECT_TRUE(runMainLoopUntil(
        *platform.mainQueue, [&] { return updater.status().phase != Phase::checking; }, 120s));
    return updater.status();
  }
  bool downloaded(const std::string& version) const {
    return server.saw("/quillory_" + version + "_amd64.deb");
  }
};

TEST_F(UpdaterOnLinux, ASignedNewerReleaseIsDownloadedCheckedAndHandedToTheInstaller) {
  publish("1.3.0", key.sign(release));
  auto updater = makeUpdater();
  const auto& status = checkAndWait(*updater);
  ASSERT_EQ(status.phase, Phase::offered) << status.message;
  EXPECT_EQ(status.message, "Quillory 1.3.0 is available.");
  ASSERT_TRUE(updater->offeredFile());
  const fs::path file = *updater->offeredFile();
  EXPECT_EQ(file, downloads / "quillory_1.3.0_amd64.deb");
  EXPECT_TRUE(readFile(file) == release) << "the file is the signed bytes, every one of them";

  updater->installOffered();
  EXPECT_EQ(updater->status().phase, Phase::installing);
  ASSERT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return updater->status().phase != Phase::installing; }, 60s));
  EXPECT_EQ(updater->status().phase, Phase::installed) << updater->status().message;
  EXPECT_EQ(readFile(installerArguments),
            "/usr/bin/apt-get\ninstall\n--yes\n--no-remove\n" + file.string() + "\n")
      << "the file reaches the installer as one argument of a list";
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(UpdaterOnLinux, AnInstallerThatFailsLeavesTheUpdateOffered) {
  publish("1.3.0", key.sign(release));
  auto updater = makeUpdater("100");
  ASSERT_EQ(checkAndWait(*updater).phase, Phase::offered);
  updater->installOffered();
  ASSERT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return updater->status().phase != Phase::installing; }, 60s));
  EXPECT_EQ(updater->status().phase, Phase::offered);
  EXPECT_NE(updater->status().message.find("was not installed"), std::string::npos)
      << updater->status().message;
  EXPECT_TRUE(updater->offeredFile() && fs::exists(*updater->offeredFile()));
}

TEST_F(UpdaterOnLinux, ABadlySignedOrOlderReleaseIsNeverOffered) {
  fakes::TestSigningKey otherKey;
  publish("1.3.0", otherKey.sign(release));
  auto updater = makeUpdater();
  const auto& badlySigned = checkAndWait(*updater);
  EXPECT_EQ(badlySigned.phase, Phase::idle);
  ASSERT_TRUE(badlySigned.decision);
  EXPECT_EQ(badlySigned.decision->verdict, Verdict::badSignature) << badlySigned.message;
  EXPECT_TRUE(downloaded("1.3.0")) << "the signature is of the file: it is checked after the download";
  EXPECT_FALSE(fs::exists(downloads) && !fs::is_empty(downloads)) << "a badly signed file is not kept";

  publish("1.1.0", key.sign(release));
  const auto& older = checkAndWait(*updater);
  ASSERT_TRUE(older.decision);
  EXPECT_EQ(older.decision->verdict, Verdict::upToDate) << older.message;
  EXPECT_FALSE(downloaded("1.1.0"));

  server.close();
  const auto& unreachable = checkAndWait(*updater);
  ASSERT_TRUE(unreachable.decision);
  EXPECT_EQ(unreachable.decision->verdict, Verdict::unreachable) << unreachable.message;
  EXPECT_FALSE(updater->offeredFile());
}

}  // namespace
