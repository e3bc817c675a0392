// The updater on the real backends: the feed and the release served over HTTP on this
// machine, libsoup fetching them, libsodium checking the signature, and the installer
// started as a child process: a stand-in pkexec runs the real install helper (as this user,
// with a stand-in apt-get and a private folder of the test's), whose checks and exit status
// decide what the window says.
#include "app/Updater.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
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

void writeExecutable(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms::owner_all);
}

// Every byte value, NULs included, over a couple of megabytes: a download is bytes, not text.
std::string payloadBytes() {
  std::string bytes(2 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// A Debian package of Quillory whose control data says `version` (amd64), made by dpkg-deb.
std::string debianPackage(const fs::path& dir, const std::string& version) {
  fs::path root = dir / ("package-" + version);
  fs::create_directories(root / "DEBIAN");
  fs::create_directories(root / "usr/share/quillory");
  std::ofstream(root / "DEBIAN/control") << "Package: quillory\nVersion: " << version
                                         << "\nArchitecture: amd64\nMaintainer: Q <q@quillory.invalid>\n"
                                            "Description: a stand-in release\n";
  std::ofstream(root / "usr/share/quillory/payload", std::ios::binary) << payloadBytes();
  fs::path deb = dir / ("quillory-" + version + ".deb");
  const std::string command = "/usr/bin/dpkg-deb --build --root-owner-group -Znone '" + root.string() +
                              "' '" + deb.string() + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readFile(deb);
}

class UpdaterOnLinux : public ::testing::Test {
 protected:
  Platform platform = lnx::makeLinuxPlatform();
  PageServer server;
  TempDir dir;
  fakes::TestSigningKey key;
  const fs::path tmp = dir.path;
  const std::string release = debianPackage(tmp, "1.3.0");
  fs::path downloads = tmp / "cache/Quillory/updates";
  fs::path installed = tmp / "apt-get-was-given";  // what the stand-in apt-get was handed
  fs::path swapIn = tmp / "swap-in";  // when it exists, the stand-in pkexec puts it in place first

  // Quillory 1.2.0 (amd64) reading the feed at /appcast.json. "pkexec" is a stand-in that
  // runs the install helper as this user; the helper is the real one but for its apt-get,
  // which writes the file it was given and its bytes' SHA-256, and exits with
  // $STAND_IN_STATUS, and for its private folder.
  std::shared_ptr<Updater> makeUpdater(const std::string& standInStatus = "0") {
    fs::path aptGet = tmp / "apt-get", pkexec = tmp / "pkexec", helper = tmp / "install-update";
    writeExecutable(
        aptGet,
        "#!/bin/sh\nfor a; do f=$a; done\n{ printf '%s\\n' \"$@\"; sha256sum < \"$f\" | cut -c1-64; } > '" +
            installed.string() + "'\nexit \"$STAND_IN_STATUS\"\n");
    writeExecutable(pkexec, "#!/bin/sh\n[ -e '" + swapIn.string() + "' ] && cp '" + swapIn.string() +
                                "' \"$2\"\nexec \"$@\"\n");
    std::string script = readFile(fs::path(QUILLORY_SOURCE_DIR) / "data/libexec/install-update");
    script =
        std::regex_replace(script, std::regex("\nAPT_GET=[^\n]*"), "\nAPT_GET='" + aptGet.string() + "'");
    script = std::regex_replace(script, std::regex("\nPRIVATE_ROOT=[^\n]*"),
                                "\nPRIVATE_ROOT='" + (tmp / "private").string() + "'");
    writeExecutable(helper, script);
    return Updater::make(Updater::Dependencies{
        .mainQueue = platform.mainQueue,
        .http = platform.http,
        .childProcesses = platform.childProcesses,
        .downloadDirectory = downloads,
        .installerLog = tmp / "update-install.log",
        .environment = {{"PATH", "/usr/bin:/bin"}, {"STAND_IN_STATUS", standInStatus}},
        .findProgram = [pkexec](const std::string& name) -> std::optional<fs::path> {
          if (name == "pkexec") return pkexec;
          return std::nullopt;
        },
        .installHelper = helper,
        .settings = {server.origin() + "/appcast.json", key.publicKey(), InstalledRelease{"1.2.0", "amd64"},
                     /*httpsOnly=*/false},
    });
  }

  // Serves `file` as `version`, signed with `signer` as a release is.
  void publish(const std::string& version, const std::string& file, const fakes::TestSigningKey& signer) {
    const std::string path = "/quillory_" + version + "_amd64.deb";
    server.page(
        "/appcast.json",
        nlohmann::json{{"items", {signer.releaseItem(version, "amd64", file, server.origin() + path)}}}
            .dump());
    server.page(path, file);
  }

  const Updater::Status& checkAndWait(Updater& updater) {
    updater.checkForUpdates();
    EXPECT_TRUE(runMainLoopUntil(
        *platform.mainQueue, [&] { return updater.status().phase != Phase::checking; }, 120s));
    return updater.status();
  }
  void installAndWait(Updater& updater) {
    updater.installOffered();
    EXPECT_EQ(updater.status().phase, Phase::installing) << updater.status().message;
    ASSERT_TRUE(runMainLoopUntil(
        *platform.mainQueue, [&] { return updater.status().phase != Phase::installing; }, 60s));
  }
  bool downloaded(const std::string& version) const {
    return server.saw("/quillory_" + version + "_amd64.deb");
  }
};

TEST_F(UpdaterOnLinux, ASignedNewerReleaseIsDownloadedCheckedAndItsCheckedCopyInstalled) {
  publish("1.3.0", release, key);
  auto updater = makeUpdater();
  const auto& status = checkAndWait(*updater);
  ASSERT_EQ(status.phase, Phase::offered) << status.message;
  EXPECT_EQ(status.message, "Quillory 1.3.0 is available.");
  ASSERT_TRUE(updater->offeredFile());
  const fs::path file = *updater->offeredFile();
  EXPECT_EQ(file, downloads / "quillory_1.3.0_amd64.deb");
  EXPECT_TRUE(readFile(file) == release) << "the file is the signed bytes, every one of them";

  installAndWait(*updater);
  EXPECT_EQ(updater->status().phase, Phase::installed) << updater->status().message;
  const std::string given = readFile(installed);
  EXPECT_TRUE(std::regex_match(
      given, std::regex("install\n--yes\n--no-remove\n" + (tmp / "private").string() +
                        "/update\\.[^/\n]+/quillory_1\\.3\\.0_amd64\\.deb\n" + sha256Hex(release) + "\n")))
      << given << "apt-get installs the helper's private copy, whose bytes are the release";
  EXPECT_TRUE(fs::is_empty(tmp / "private")) << "the copy goes once it is installed";
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(UpdaterOnLinux, AnInstallerThatFailsLeavesTheUpdateOffered) {
  publish("1.3.0", release, key);
  auto updater = makeUpdater("100");
  ASSERT_EQ(checkAndWait(*updater).phase, Phase::offered);
  installAndWait(*updater);
  EXPECT_EQ(updater->status().phase, Phase::offered);
  EXPECT_NE(updater->status().message.find("was not installed"), std::string::npos)
      << updater->status().message;
  EXPECT_TRUE(updater->offeredFile() && fs::exists(*updater->offeredFile()));
}

// What the helper installs is what was checked: a file replaced after Quillory's own last
// look (while the password prompt is up), or a signed release whose package is another
// version than the feed and the signature say, never reaches apt-get.
TEST_F(UpdaterOnLinux, OnlyTheCheckedReleaseEverReachesTheInstaller) {
  struct Case {
    const char* name;
    std::string served;   // the signed file
    std::string swapIn;   // replaces the offered file after Quillory's last look (empty: none)
    const char* refusal;  // in the install log
  };
  const std::string otherVersion = debianPackage(tmp, "1.0.0");
  const std::string longer = release + "x";
  const std::vector<Case> cases = {
      {"replaced by another signed package", release, otherVersion, "is not the release that was checked"},
      {"replaced by one of the same size", release, std::string(release.size(), 'q'), "its SHA-256 differs"},
      {"replaced by a longer one", release, longer, "its size differs"},
      {"a package of another version signed as 1.3.0", otherVersion, "", "is not Quillory 1.3.0 for amd64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(installed);
    fs::remove(swapIn);
    fs::remove(tmp / "update-install.log");
    if (!c.swapIn.empty()) std::ofstream(swapIn, std::ios::binary) << c.swapIn;
    publish("1.3.0", c.served, key);
    auto updater = makeUpdater();
    ASSERT_EQ(checkAndWait(*updater).phase, Phase::offered) << updater->status().message;
    const fs::path file = *updater->offeredFile();
    installAndWait(*updater);
    EXPECT_EQ(updater->status().phase, Phase::failed) << updater->status().message;
    EXPECT_NE(updater->status().message.find("changed after it was checked"), std::string::npos);
    EXPECT_FALSE(fs::exists(installed)) << "apt-get was never started";
    EXPECT_NE(readFile(tmp / "update-install.log").find(c.refusal), std::string::npos)
        << readFile(tmp / "update-install.log");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(tmp / "private")) << "the refused copy is not kept";
  }
}

TEST_F(UpdaterOnLinux, ABadlySignedOrOlderReleaseIsNeverOffered) {
  fakes::TestSigningKey otherKey;
  publish("1.3.0", release, otherKey);
  auto updater = makeUpdater();
  const auto& badlySigned = checkAndWait(*updater);
  EXPECT_EQ(badlySigned.phase, Phase::idle);
  ASSERT_TRUE(badlySigned.decision);
  EXPECT_EQ(badlySigned.decision->verdict, Verdict::badSignature) << badlySigned.message;
  EXPECT_FALSE(downloaded("1.3.0")) << "what the feed says is signed: it is checked before the download";
  EXPECT_FALSE(fs::exists(downloads) && !fs::is_empty(downloads)) << "a badly signed file is not kept";

  publish("1.1.0", release, key);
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
