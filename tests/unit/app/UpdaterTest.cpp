/*
 * Tests the updater against a scripted HTTP fake, fake child processes and a real directory tree
 * under a fake home. The updater reads an appcast feed, picks the newest release for the installed
 * architecture in the version order that `compareVersions` defines, and checks its release
 * signature against the configured public key. It downloads the package into the cache, checks the
 * file again, and keeps it as an offer. `installOffered` re-checks the saved file and hands it to
 * an install tool that is chosen from the programs found. The status phase goes through idle,
 * offered, installing, installed or failed. Each check resolves through the main queue, so
 * expectations follow a drain. Free tests at the end cover version ordering and signature checks
 * on their own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/Updater.hpp"
#include "fakes/CapturedLog.hpp"
#include "fakes/FakeServerRig.hpp"
#include "fakes/TestSigningKey.hpp"
#include "platform/Platform.hpp"

using namespace quillory;
using namespace std::chrono_literals;
using Verdict = UpdateDecision::Verdict;
using Phase = Updater::Status::Phase;

namespace {

const std::string feedURL = "https://updates.example.test/appcast.json";
// The package's content; only its exact bytes matter, for the signature, the size and the SHA-256.
const std::string release = "the 1.3.0 package's bytes";

std::string debURL(const std::string& version) {
  // The name at the end of the URL is the name the downloaded file is expected to keep in the
  // cache.
  return "https://updates.example.test/quillory_" + version + "_amd64.deb";
}

// Wraps the given items in the feed's top-level "items" list.
std::string feed(std::vector<nlohmann::json> items) { return nlohmann::json{{"items", items}}.dump(); }

// An updater of Quillory 1.2.0 (amd64) on the fake core: the feed and the downloads are
// what `served` says, by URL; anything else is unreachable.
class UpdaterTest : public ::testing::Test, protected fakes::FakeServerRig {
 protected:
  // Signs the feed items, and its public key is the one the updater is configured with.
  fakes::TestSigningKey key;
  // Responses by exact URL. `insert_or_assign` lets a later `serve` replace an earlier answer for
  // the same URL.
  std::map<std::string, Result<HttpResponse>> served;
  std::shared_ptr<Updater> updater;

  void SetUp() override {
    http->script = [this](const std::string& url, int) -> Result<HttpResponse> {
      auto it = served.find(url);
      // Any URL that is not served fails with this message, which the unreachable case matches.
      if (it == served.end()) return fail("Could not connect: Connection refused");
      return it->second;
    };
    // The default updater finds pkexec and apt-get, so installing goes through pkexec.
    updater = makeUpdater({"pkexec", "apt-get"});
  }

  // An updater on this machine where only `programs` are installed (in /usr/bin).
  std::shared_ptr<Updater> makeUpdater(std::set<std::string> programs) {
    return Updater::make(Updater::Dependencies{
        .mainQueue = core.mainQueue,
        .http = http,
        .childProcesses = children,
        .downloadDirectory = dirs->home / ".cache/Quillory/updates",
        .installerLog = dirs->home / ".local/state/Quillory/update-install.log",
        .environment = {{"DISPLAY", ":7"}},
        .findProgram = [programs](const std::string& name) -> std::optional<std::filesystem::path> {
          // A program resolves only if it is in `programs`, and then always to /usr/bin/<name>.
          if (programs.contains(name)) return "/usr/bin/" + name;
          return std::nullopt;
        },
        .installHelper = "/usr/libexec/quillory/install-update",
        .settings = {feedURL, key.publicKey(), InstalledRelease{"1.2.0", "amd64"}},
    });
  }

  void serve(const std::string& url, std::string body, int status = 200, std::string answeredBy = {}) {
    // A non-empty `answeredBy` is the address the response came from after being sent on, which
    // lets tests fake a redirect.
    served.insert_or_assign(url, HttpResponse{status, std::move(body), std::move(answeredBy)});
  }
  // The feed's item for `file` released as `version`, signed with `signer` as a release is.
  nlohmann::json item(const std::string& version, const std::string& file = release,
                      const std::string& architecture = "amd64",
                      const fakes::TestSigningKey* signer = nullptr) {
    // The release signature covers the version, the architecture, the URL's file and its size and
    // SHA-256, so changing any of them in the feed breaks it.
    return (signer ? *signer : key).releaseItem(version, architecture, file, debURL(version));
  }
  // An item as feeds carried them before release signatures: the file's signature alone.
  nlohmann::json fileSignedItem(const std::string& version,
                                std::optional<std::string> architecture = "amd64") {
    // This item carries only a signature of the file's bytes and no release signature, which the
    // updater reports as not signed.
    nlohmann::json j{{"version", version}, {"url", debURL(version)}, {"ed25519Signature", key.sign(release)}};
    if (architecture) j["architecture"] = *architecture;
    return j;
  }
  // Serves the signed 1.3.0 release and checks.
  void offerRelease() {
    // `ASSERT_EQ` in a void helper only returns from the helper, so callers carry on even if no
    // offer was made.
    serve(feedURL, feed({item("1.3.0")}));
    serve(debURL("1.3.0"), release);
    updater->checkForUpdates();
    core.mainQueue->drain();
    ASSERT_EQ(updater->status().phase, Phase::offered) << updater->status().message;
  }
};

TEST_F(UpdaterTest, OnlyANewerReleaseWhoseDownloadCarriesOurSignatureIsOffered) {
  fakes::TestSigningKey otherKey;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    Verdict verdict;
    const char* reasonContains;
    const char* downloadedVersion;  // null: nothing downloaded
  };
  // What the feed says about a release is signed with it: changing any of it unsigns it.
  auto relabelled = [&](const std::string& version, const char* field, nlohmann::json value) {
    // The field is changed after signing, so the signature no longer matches what the item says.
    auto j = item(version);
    j[field] = value;
    // For a new version the URL follows it, so the download is still served under the name the
    // updater will fetch.
    if (std::string(field) == "version") j["url"] = debURL(value.get<std::string>());
    return j;
  };
  const std::vector<Case> cases = {
      {"newer and well signed",
       [&] {
         serve(feedURL, feed({item("1.3.0")}));
         serve(debURL("1.3.0"), release);
       },
       Verdict::offered, "Quillory 1.3.0 is available", "1.3.0"},
      {"the newest signed of several, of our architecture",
       [&] {
         // 1.2.9 is older than 1.2.0 anyway, 2.0.0 is arm64, and 1.11.0 has no architecture and no
         // release signature. That leaves 1.10.0, which is newer because 10 compares as a number,
         // and only its download is served.
         serve(feedURL, feed({item("1.2.9", "x"), item("1.10.0"), item("2.0.0", release, "arm64"),
                              fileSignedItem("1.11.0", std::nullopt)}));
         serve(debURL("1.10.0"), release);
       },
       Verdict::offered, "1.10.0", "1.10.0"},
      {"older", [&] { serve(feedURL, feed({item("1.1.9")})); }, Verdict::upToDate,
       "1.2.0 is the newest version. (The update feed lists 1.1.9.)", nullptr},
      {"equal", [&] { serve(feedURL, feed({item("1.2.0")})); }, Verdict::upToDate,
       "1.2.0 is the newest version", nullptr},
      {"older in dpkg's ordering: a candidate of the same version",
       [&] {
         // "1.2.0~rc1" sorts before "1.2.0", and "1.2" sorts before "1.2.0", so neither one is
         // newer.
         serve(feedURL, feed({item("1.2.0~rc1"), item("1.2")}));
       },
       Verdict::upToDate, "1.2.0 is the newest version", nullptr},
      {"empty feed", [&] { serve(feedURL, feed({})); }, Verdict::upToDate, "newest version", nullptr},
      {"newer only for another architecture",
       [&] { serve(feedURL, feed({item("1.3.0", release, "arm64")})); }, Verdict::upToDate, "newest version",
       nullptr},
      {"signed as a file alone, as feeds were",
       [&] {
         serve(feedURL, feed({fileSignedItem("1.3.0")}));
         serve(debURL("1.3.0"), release);
       },
       Verdict::notSigned, "Quillory 1.3.0 is not signed", nullptr},
      {"signed by another key",
       [&] {
         serve(feedURL, feed({item("1.3.0", release, "amd64", &otherKey)}));
         serve(debURL("1.3.0"), release);
       },
       Verdict::badSignature, "does not carry Quillory's signature", nullptr},
      {"an older signed release offered as a newer version",
       [&] {
         // The 1.1.0 signature does not cover the claimed 9.9.9, so the check fails before any
         // download; downloadedVersion is null.
         serve(feedURL, feed({relabelled("1.1.0", "version", "9.9.9")}));
         serve(debURL("9.9.9"), release);
       },
       Verdict::badSignature, "Quillory 9.9.9 does not carry Quillory's signature", nullptr},
      {"a signed release for another architecture offered as ours",
       [&] {
         auto j = item("1.4.0", release, "arm64");
         j["architecture"] = "amd64";
         serve(feedURL, feed({j}));
         serve(debURL("1.4.0"), release);
       },
       Verdict::badSignature, "does not carry Quillory's signature", nullptr},
      {"a signed release with another size or SHA-256 in the feed",
       [&] {
         // Both items are rejected from their feed fields alone, so neither download is requested.
         serve(feedURL, feed({relabelled("1.3.0", "sha256", sha256Hex("other bytes")),
                              relabelled("1.3.1", "size", release.size() + 1)}));
         serve(debURL("1.3.0"), "other bytes");
       },
       Verdict::badSignature, "does not carry Quillory's signature", nullptr},
      {"a download that is not the signed file",
       [&] {
         serve(feedURL, feed({item("1.3.0")}));
         // The feed item is sound, so the file is downloaded; its bytes then fail the size and
         // SHA-256 check, and the file is not kept.
         serve(debURL("1.3.0"), release + " with something added");
       },
       Verdict::badSignature, "does not carry Quillory's signature", "1.3.0"},
      {"a signature that is no signature",
       [&] {
         // Not a valid signature for this statement, so the verdict is a bad signature and not a
         // malformed feed.
         serve(feedURL, feed({relabelled("1.3.0", "ed25519ReleaseSignature", "bm35DRCon6ymryK4qSWg")}));
         serve(debURL("1.3.0"), release);
       },
       Verdict::badSignature, "does not carry", nullptr},
      {"a signed release at a plain http address",
       [&] {
         auto j = item("1.3.0");
         // The item stays signed, but a plain http URL is refused before downloading, so there is
         // a single request.
         j["url"] = "http://updates.example.test/quillory_1.3.0_amd64.deb";
         serve(feedURL, feed({j}));
         serve(j["url"], release);
       },
       Verdict::insecureAddress, "Quillory 1.3.0 is not offered: its address is not https", nullptr},
      {"a download sent on to a plain http address",
       [&] {
         serve(feedURL, feed({item("1.3.0")}));
         // The download is requested, but its final address is not https, so it fails and the
         // bytes are discarded.
         serve(debURL("1.3.0"), release, 200, "http://mirror.example.test/quillory_1.3.0_amd64.deb");
       },
       Verdict::downloadFailed, "sent it to an address that is not https: http://mirror.example.test/",
       "1.3.0"},
      {"a feed sent on to a plain http address",
       [&] { serve(feedURL, feed({item("1.3.0")}), 200, "http://updates.example.test/appcast.json"); },
       Verdict::unreachable, "sent it to an address that is not https", nullptr},
      {"unreachable feed", [] {}, Verdict::unreachable, "could not be reached: Could not connect", nullptr},
      {"feed not found", [&] { serve(feedURL, "gone", 404); }, Verdict::unreachable,
       "the server answered 404", nullptr},
      {"feed that is not JSON", [&] { serve(feedURL, "<rss><channel/></rss>"); }, Verdict::malformed,
       "not readable: not JSON", nullptr},
      {"feed without items", [&] { serve(feedURL, R"({"releases": []})"); }, Verdict::malformed,
       "no \"items\" list", nullptr},
      {"entry with a version that is no version",
       [&] {
         // The index in the message is the item's position in the feed, so the second item is
         // items[1].
         serve(feedURL, feed({item("1.3.0"), relabelled("1.4.0", "version", "1.4 beta")}));
       },
       Verdict::malformed, "items[1].version: \"1.4 beta\" is not a version", nullptr},
      {"entry with a SHA-256 that is none",
       [&] { serve(feedURL, feed({relabelled("1.3.0", "sha256", "abc")})); }, Verdict::malformed,
       "items[0].sha256: not a SHA-256", nullptr},
      {"entry without a download", [&] { serve(feedURL, R"({"items": [{"version": "1.3.0"}]})"); },
       Verdict::malformed, "items[0].url: missing", nullptr},
      {"download that fails",
       [&] {
         serve(feedURL, feed({item("1.3.0")}));
         // The empty body with a 500 status fails as a download, and the status number appears in
         // the message.
         serve(debURL("1.3.0"), "", 500);
       },
       Verdict::downloadFailed, "1.3.0 could not be downloaded: the server answered 500", "1.3.0"},
  };
  // Each case starts from an empty URL table and an empty request log, and the updater is reset
  // below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    served.clear();
    http->requests.clear();
    c.setUp();
    updater->checkForUpdates();
    core.mainQueue->drain();
    const auto& status = updater->status();
    ASSERT_TRUE(status.decision);
    EXPECT_EQ(status.decision->verdict, c.verdict);
    EXPECT_NE(status.message.find(c.reasonContains), std::string::npos) << status.message;
    // Only an offered verdict leaves the updater in the offered phase; every other verdict returns
    // it to idle.
    EXPECT_EQ(status.phase, c.verdict == Verdict::offered ? Phase::offered : Phase::idle);
    EXPECT_EQ(updater->offeredFile().has_value(), c.verdict == Verdict::offered);
    if (c.verdict == Verdict::offered) {
      std::ifstream in(*updater->offeredFile(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), release);
      EXPECT_EQ(updater->offeredFile()->filename(),
                std::string("quillory_") + c.downloadedVersion + "_amd64.deb");
    } else {
      const auto downloads = dirs->home / ".cache/Quillory/updates";
      // Downloads that were rejected are deleted, so the folder is either absent or empty.
      EXPECT_TRUE(!std::filesystem::exists(downloads) || std::filesystem::is_empty(downloads))
          << "nothing that was not offered is kept";
    }
    // The feed request, plus one for the package exactly when a download was attempted.
    EXPECT_EQ(http->requests.size(), c.downloadedVersion ? 2u : 1u);
    if (c.downloadedVersion) {
      EXPECT_EQ(http->requests[1].url, debURL(c.downloadedVersion));
    }
    // Back to no offer for the next case.
    if (updater->offeredFile()) std::filesystem::remove(*updater->offeredFile());
    serve(feedURL, feed({}));
    updater->checkForUpdates();
    core.mainQueue->drain();
  }
}

TEST_F(UpdaterTest, AReleaseThatCannotBeSavedIsNotOfferedAndTheLogSaysWhy) {
  fakes::CapturedLog log;
  std::filesystem::create_directories(dirs->home);
  // A regular file named .cache makes the downloads folder impossible to create, and the error
  // reads "Not a directory".
  std::ofstream(dirs->home / ".cache") << "a file where the cache folder goes";
  serve(feedURL, feed({item("1.3.0")}));
  serve(debURL("1.3.0"), release);
  updater->checkForUpdates();
  core.mainQueue->drain();
  ASSERT_TRUE(updater->status().decision);
  EXPECT_EQ(updater->status().decision->verdict, Verdict::downloadFailed);
  EXPECT_NE(updater->status().message.find("1.3.0 could not be saved"), std::string::npos);
  EXPECT_FALSE(updater->offeredFile());
  EXPECT_EQ(log.warnings(log::domain::app),
            std::vector<std::string>{"Could not create " + (dirs->home / ".cache/Quillory/updates").string() +
                                     ": Not a directory"});
}

// Another program of the user may plant a link where the download goes: the file that is
// offered is the download itself, and what the link points to is never written.
TEST_F(UpdaterTest, ALinkPlantedAtTheDownloadsNameIsReplacedNotWrittenThrough) {
  const auto downloads = dirs->home / ".cache/Quillory/updates";
  std::filesystem::create_directories(downloads);
  const auto target = dirs->home / ".bashrc";
  std::ofstream(target) << "the user's own file";
  // The link sits at the exact name the 1.3.0 download will be saved under.
  std::filesystem::create_symlink(target, downloads / "quillory_1.3.0_amd64.deb");
  offerRelease();
  const auto file = *updater->offeredFile();
  // The saved file replaces the link rather than following it, so the target keeps its own text.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  std::ifstream offered(file, std::ios::binary), kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(offered), {}), release);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
}

TEST_F(UpdaterTest, ScheduledChecksRunAtStartAndDailyAndKeepAnOffer) {
  serve(feedURL, feed({}));
  updater->startScheduledChecks();
  core.mainQueue->drain();
  // The scheduled checks fetch the feed once right away, then once every 24 hours of queue time.
  EXPECT_EQ(http->requestsTo(feedURL), 1);
  EXPECT_FALSE(updater->status().userInitiated) << "a scheduled check that finds nothing says nothing";
  // At 23 hours the next check is not yet due; one more hour brings it.
  core.mainQueue->advance(23h);
  EXPECT_EQ(http->requestsTo(feedURL), 1);
  core.mainQueue->advance(1h);
  EXPECT_EQ(http->requestsTo(feedURL), 2);

  serve(feedURL, feed({item("1.3.0")}));
  serve(debURL("1.3.0"), release);
  core.mainQueue->advance(24h);
  EXPECT_EQ(updater->status().phase, Phase::offered);
  core.mainQueue->advance(24h);
  // While an offer waits, later scheduled checks do not download the package again: one request
  // for the package after two more days.
  EXPECT_EQ(http->requestsTo(debURL("1.3.0")), 1) << "an offer waiting for a person is not fetched again";
  EXPECT_EQ(updater->status().phase, Phase::offered);
}

TEST_F(UpdaterTest, TheCheckedFileGoesToTheInstallerAsAnArgumentList) {
  offerRelease();
  auto file = *updater->offeredFile();
  updater->installOffered();
  ASSERT_EQ(children->launched.size(), 1u);
  const auto& command = children->last()->processSpec();
  EXPECT_EQ(command.executable, "/usr/bin/pkexec");
  // The file is passed to the helper with its size, its SHA-256, its version and its architecture,
  // as separate arguments.
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"/usr/libexec/quillory/install-update", file.string(),
                                      std::to_string(release.size()), sha256Hex(release), "1.3.0", "amd64"}))
      << "the helper checks its own copy as root against what was checked here";
  // DISPLAY from the updater's environment is passed on to the helper process.
  EXPECT_EQ(command.environment.at("DISPLAY"), ":7");
  EXPECT_EQ(updater->status().phase, Phase::installing);

  updater->checkForUpdates();
  // A check while installing makes no request; the one request counted is `offerRelease`'s own
  // check.
  EXPECT_EQ(http->requestsTo(feedURL), 1) << "no check while the installer runs";

  // A nonzero exit returns the updater to the offered phase with the file kept, so the install can
  // be tried again.
  children->last()->exit(126);  // the password prompt was dismissed
  core.mainQueue->drain();
  EXPECT_EQ(updater->status().phase, Phase::offered);
  EXPECT_NE(updater->status().message.find("was not installed"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file));

  updater->installOffered();
  ASSERT_EQ(children->launched.size(), 2u);
  // Exit 0 marks the release installed and deletes its file.
  children->last()->exit(0);
  core.mainQueue->drain();
  EXPECT_EQ(updater->status().phase, Phase::installed);
  EXPECT_NE(updater->status().message.find("1.3.0 is installed"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file)) << "the installed package's file is not kept";
  updater->checkForUpdates();
  core.mainQueue->drain();
  // Once installed, later checks fetch nothing and the phase stays installed.
  EXPECT_EQ(http->requestsTo(feedURL), 1) << "the running old version does not offer the installed one again";
  EXPECT_EQ(updater->status().phase, Phase::installed);
}

// The file waits in the user's cache, where any program of the user can replace it: what
// the installer is given must still be the release that was checked.
TEST_F(UpdaterTest, AFileReplacedAfterTheOfferIsNeverInstalled) {
  fakes::CapturedLog log;
  offerRelease();
  auto file = *updater->offeredFile();
  // Overwrites the offered file with other bytes; `installOffered` checks it again before starting
  // anything.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "a package someone else made";
  updater->installOffered();
  EXPECT_TRUE(children->launched.empty()) << "a replaced file is not handed to the installer";
  EXPECT_EQ(updater->status().phase, Phase::failed);
  EXPECT_NE(updater->status().message.find("changed after it was checked"), std::string::npos);
  EXPECT_FALSE(updater->offeredFile());
  // A file that no longer matches is deleted and the offer is dropped.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(log.warnings(log::domain::app),
            std::vector<std::string>{
                "The downloaded file of Quillory 1.3.0 is no longer the one that was checked"});

  // Replaced after this check, while the password prompt is up: the helper's copy does not
  // match and it installs nothing.
  offerRelease();
  file = *updater->offeredFile();
  updater->installOffered();
  ASSERT_EQ(children->launched.size(), 1u);
  // The helper's own refusal code leads to the same failure and the same deletion as the check
  // done here.
  children->last()->exit(Updater::installHelperRefusedFile);
  core.mainQueue->drain();
  EXPECT_EQ(updater->status().phase, Phase::failed);
  EXPECT_NE(updater->status().message.find("changed after it was checked"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file));

  // After the failure, a new check downloads the release again and offers it.
  updater->checkForUpdates();
  core.mainQueue->drain();
  EXPECT_EQ(updater->status().phase, Phase::offered) << "a new check downloads it again";
}

TEST_F(UpdaterTest, ReleasesPassedOverAreLoggedWithTheReason) {
  fakes::CapturedLog log;
  auto plain = item("1.3.2");
  plain["url"] = "http://updates.example.test/quillory_1.3.2_amd64.deb";
  auto forged = item("1.3.0");
  forged["version"] = "1.3.1";
  // Four items: 1.3.0 with a file signature only, a 1.3.0 signature relabelled as 1.3.1, a signed
  // 1.3.2 at an http URL, and 1.1.0 with a file signature only. 1.1.0 is not newer than the
  // installed 1.2.0, so only three warnings are expected, in feed order.
  serve(feedURL, feed({fileSignedItem("1.3.0"), forged, plain, fileSignedItem("1.1.0")}));
  updater->checkForUpdates();
  core.mainQueue->drain();
  EXPECT_EQ(
      log.warnings(log::domain::app),
      (std::vector<std::string>{
          "Quillory 1.3.0 is not offered: the feed carries no release signature for it (architecture, "
          "size, sha256 and ed25519ReleaseSignature)",
          "Quillory 1.3.1 is not offered: its release signature is not Quillory's for what the feed says "
          "about it",
          "Quillory 1.3.2 is not offered: its address is not https: " + plain["url"].get<std::string>()}));
}

// What pkexec runs as root is the system's: a pkexec or apt-get early in the user's PATH
// (any program of the user can put one there) is never used.
TEST_F(UpdaterTest, ThisQuillorysUpdaterFindsItsToolsAtAbsolutePathsOnly) {
  const auto planted = dirs->home / "bin";
  std::filesystem::create_directories(planted);
  for (const char* name : {"pkexec", "apt-get", "gnome-software"}) {
    // Scripts with these names earlier in PATH must be ignored by the production lookup.
    std::ofstream(planted / name) << "#!/bin/sh\n";
    std::filesystem::permissions(planted / name, std::filesystem::perms::owner_all);
  }
  info->env = {{"PATH", planted.string() + ":/usr/bin:/bin"}};
  Platform platform = core.platform();
  platform.http = http;
  platform.childProcesses = children;
  platform.processInfo = info;
  platform.directories = dirs;
  // `dependencies` builds the production wiring from the platform, including its program lookup
  // and settings.
  auto dependencies = Updater::dependencies(platform);
  for (const char* name : {"pkexec", "apt-get", "gnome-software"}) {
    auto found = dependencies.findProgram(name);
    // Each tool is either not found or found in /usr/bin, never in the user's folder.
    EXPECT_TRUE(!found || *found == std::filesystem::path("/usr/bin") / name) << found->string();
  }
  EXPECT_TRUE(dependencies.installHelper.is_absolute());
  EXPECT_EQ(dependencies.installHelper.filename(), "install-update");
  // The production settings refuse any address that is not https.
  EXPECT_TRUE(dependencies.settings.httpsOnly);
}

TEST_F(UpdaterTest, WithoutPkexecTheSoftwareToolOrAPersonInstallsIt) {
  // Without pkexec, the updater hands the file to gnome-software through a --local-filename
  // argument.
  updater = makeUpdater({"gnome-software", "apt-get"});
  offerRelease();
  auto file = *updater->offeredFile();
  updater->installOffered();
  ASSERT_EQ(children->launched.size(), 1u);
  EXPECT_EQ(children->last()->processSpec().executable, "/usr/bin/gnome-software");
  EXPECT_EQ(children->last()->processSpec().arguments,
            std::vector<std::string>{"--local-filename=" + file.string()});
  children->last()->exit(0);
  core.mainQueue->drain();
  EXPECT_NE(updater->status().message.find("handed to the software tool"), std::string::npos);
  // After a successful hand-off the file is kept, because the software tool may still read it.
  EXPECT_TRUE(std::filesystem::exists(file)) << "the software tool reads it after it has left";

  // With only apt-get there is no tool to start: the launch count stays at one, and the message
  // gives the manual install command with the file's path.
  updater = makeUpdater({"apt-get"});
  offerRelease();
  updater->installOffered();
  EXPECT_EQ(children->launched.size(), 1u);
  EXPECT_EQ(updater->status().phase, Phase::failed);
  EXPECT_NE(updater->status().message.find("sudo apt install " + file.string()), std::string::npos);

  updater = makeUpdater({"pkexec", "apt-get"});
  offerRelease();
  // A launch that fails to start ends in the failed phase, and the start error is kept in the
  // message.
  children->failToStart = "pkexec: not allowed";
  updater->installOffered();
  EXPECT_EQ(updater->status().phase, Phase::failed);
  EXPECT_NE(updater->status().message.find("pkexec: not allowed"), std::string::npos);
}

TEST(AppcastVersions, CompareInDpkgsOrder) {
  struct Case {
    const char *older, *newer;
  };
  // Each pair must compare below in one direction and above in the other. Numeric runs compare as
  // numbers (9 < 10); a shorter version sorts first (1.2 < 1.2.0); ~ sorts before the end; + and
  // letters sort after it. The revision after the last '-' compares the same way, and a higher
  // epoch before ':' outweighs the rest.
  for (auto [older, newer] : std::vector<Case>{{"1.2.9", "1.2.10"},
                                               {"1.2", "1.2.0"},
                                               {"1.99.99", "2"},
                                               {"1.3~rc1", "1.3"},
                                               {"1.3~~", "1.3~"},
                                               {"1.3", "1.3+b1"},
                                               {"1.3", "1.3a"},
                                               {"1.3-1", "1.3-2"},
                                               {"1.3-9", "1.3-10"},
                                               {"9.9.9", "1:0.1"},
                                               {"1:2.0", "2:1.0"},
                                               {"1.3-1", "1.3.0-1"}}) {
    EXPECT_LT(compareVersions(older, newer), 0) << older << " < " << newer;
    EXPECT_GT(compareVersions(newer, older), 0) << newer << " > " << older;
  }
  // Leading zeros, an epoch of 0 and a revision of 0 all compare equal to leaving them out.
  for (auto [a, b] : std::vector<Case>{{"1.02", "1.2"}, {"0:1.2", "1.2"}, {"1.2-0", "1.2"}})
    EXPECT_EQ(compareVersions(a, b), 0) << a << " = " << b;
  // Valid versions may have an epoch, a revision containing further '-', and the + and ~
  // characters.
  for (const char* good : {"1.2.0", "1:1.2-3", "1.2-rc1", "1.2+dfsg-1~bpo12+1", "1.2-3-4"})
    EXPECT_TRUE(isDebianVersion(good)) << good;
  // Rejected: an empty string, a leading letter or a space, an epoch that is empty, not numeric or
  // repeated, an empty revision or upstream, '_' in the revision, and '/'.
  for (const char* bad :
       {"", "v1.2", "1.2 beta", ":1.2", "a:1.2", "1:", "1.2-", "-1", "1.2-a_b", "1:2:3", "1.2/3"})
    EXPECT_FALSE(isDebianVersion(bad)) << bad;
}

}  // namespace

// scripts/sign-release signs with OpenSSL; the updater checks with libsodium.
TEST(AppcastSignatures, ASignatureFromSignReleaseChecksOutForItsFileOnly) {
  const char* publicKey = "N/PsEyX3S+/M93PgnyRZ/VyJG0gtoYAB122rdtBmbtw=";
  const char* signature =
      "lC/qGjeDxOaxZ8w52pxb3ISV/xWko8xW0tJtUXQTDiPOjxUgdmjaLRHizBXc6z7WZsph24GaBygPkyvemQO7Bw==";
  // A signature verifies only the exact bytes it was made for, and only under its own key.
  EXPECT_TRUE(ed25519Verify("hello\n", signature, publicKey));
  EXPECT_FALSE(ed25519Verify("hello!\n", signature, publicKey));
  EXPECT_FALSE(ed25519Verify("hello\n", signature, "v8/bbHYxc36SI8UuZuP6FcEJAS0D+WSZ2ENEBWV7qgs="));
  // A key that isn't one, or an empty signature, must give false rather than fail in another way.
  EXPECT_FALSE(ed25519Verify("hello\n", signature, "not a key"));
  EXPECT_FALSE(ed25519Verify("hello\n", "", publicKey));
}

// A feed item as `scripts/sign-release entry` printed it for a package of 648 bytes; the key
// pair was made for this test alone.
TEST(AppcastSignatures, AReleaseSignedBySignReleaseChecksOutForWhatItSaysOnly) {
  const char* publicKey = "x9mOW9aUwOxoUHnk2aJNc8Spiuh805uYN6RAO+xrejI=";
  // The feed item is parsed as printed, so the fields are read exactly as the release script gives
  // them.
  auto entries = parseAppcast(R"({"items": [{"version": "1.3.0",
      "url": "https://updates.example.test/quillory_1.3.0_amd64.deb", "architecture": "amd64", "size": 648,
      "sha256": "0dcc8bb45ecfa8d065740258acebe2dd1de3d911e8023ba6e044d3f4cbfbac40",
      "ed25519ReleaseSignature": "lllnw1n0nO+4cy0UwxZuF14WV6E71rqbknVPnV5e/8u4xZ1Q0ONbBppiUZJOamzDAoHtb7wLKiIOvuj1outzCQ==",
      "ed25519Signature": "CaTRFkIkZ/ca+k1FNIf7fViCJius81P5u5wS9H6m0kuiWl9sqPbib2657aKlvxlBDL0jJFM//Xc61mXAtLnPCw=="}]})");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  const auto entry = entries->front();
  // The statement is rebuilt from the parsed entry, and the script's release signature verifies
  // against it.
  EXPECT_TRUE(ed25519Verify(*releaseStatement(entry), *entry.releaseSignature, publicKey));
  for (auto change : std::vector<std::function<void(AppcastEntry&)>>{
           [](AppcastEntry& e) { e.version = "1.3.1"; },
           [](AppcastEntry& e) { e.architecture = "arm64"; },
           [](AppcastEntry& e) { e.size = 649; },
           [](AppcastEntry& e) { e.sha256->front() = 'f'; },
       }) {
    auto changed = entry;
    change(changed);
    // Any change to version, architecture, size or SHA-256 alters the statement, so the same
    // signature no longer verifies.
    EXPECT_FALSE(ed25519Verify(*releaseStatement(changed), *entry.releaseSignature, publicKey));
  }
}
