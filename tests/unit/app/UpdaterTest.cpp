#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/Updater.hpp"
#include "fakes/CapturedLog.hpp"
#include "fakes/FakeServerRig.hpp"
#include "fakes/TestSigningKey.hpp"

using namespace quillory;
using namespace std::chrono_literals;
using Verdict = UpdateDecision::Verdict;
using Phase = Updater::Status::Phase;

namespace {

const std::string feedURL = "https://updates.example.test/appcast.json";
const std::string release = "the 1.3.0 package's bytes";

std::string debURL(const std::string& version) {
  return "https://updates.example.test/quillory_" + version + "_amd64.deb";
}

nlohmann::json item(const std::string& version, std::optional<std::string> signature,
                    std::optional<std::string> architecture = "amd64") {
  nlohmann::json j{{"version", version}, {"url", debURL(version)}};
  if (signature) j["ed25519Signature"] = *signature;
  if (architecture) j["architecture"] = *architecture;
  return j;
}

std::string feed(std::vector<nlohmann::json> items) { return nlohmann::json{{"items", items}}.dump(); }

// An updater of Quillory 1.2.0 (amd64) on the fake core: the feed and the downloads are
// what `served` says, by URL; anything else is unreachable.
class UpdaterTest : public ::testing::Test, protected fakes::FakeServerRig {
 protected:
  fakes::TestSigningKey key;
  std::map<std::string, Result<HttpResponse>> served;
  std::shared_ptr<Updater> updater;

  void SetUp() override {
    http->script = [this](const std::string& url, int) -> Result<HttpResponse> {
      auto it = served.find(url);
      if (it == served.end()) return fail("Could not connect: Connection refused");
      return it->second;
    };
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
          if (programs.contains(name)) return "/usr/bin/" + name;
          return std::nullopt;
        },
        .settings = {feedURL, key.publicKey(), InstalledRelease{"1.2.0", "amd64"}},
    });
  }

  void serve(const std::string& url, std::string body, int status = 200) {
    served.insert_or_assign(url, HttpResponse{status, std::move(body)});
  }
  // Serves the signed 1.3.0 release and checks.
  void offerRelease() {
    serve(feedURL, feed({item("1.3.0", key.sign(release))}));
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
  const std::vector<Case> cases = {
      {"newer and well signed",
       [&] {
         serve(feedURL, feed({item("1.3.0", key.sign(release))}));
         serve(debURL("1.3.0"), release);
       },
       Verdict::offered, "Quillory 1.3.0 is available", "1.3.0"},
      {"the newest signed of several, of our architecture",
       [&] {
         serve(feedURL,
               feed({item("1.2.9", key.sign("x")), item("1.10.0", key.sign(release)),
                     item("2.0.0", key.sign(release), "arm64"), item("1.9.0", key.sign("y"), std::nullopt)}));
         serve(debURL("1.10.0"), release);
       },
       Verdict::offered, "1.10.0", "1.10.0"},
      {"older", [&] { serve(feedURL, feed({item("1.1.9", key.sign(release))})); }, Verdict::upToDate,
       "1.2.0 is the newest version. (The update feed lists 1.1.9.)", nullptr},
      {"equal", [&] { serve(feedURL, feed({item("1.2", key.sign(release))})); }, Verdict::upToDate,
       "1.2.0 is the newest version", nullptr},
      {"empty feed", [&] { serve(feedURL, feed({})); }, Verdict::upToDate, "newest version", nullptr},
      {"newer only for another architecture",
       [&] { serve(feedURL, feed({item("1.3.0", key.sign(release), "arm64")})); }, Verdict::upToDate,
       "newest version", nullptr},
      {"unsigned", [&] { serve(feedURL, feed({item("1.3.0", std::nullopt)})); }, Verdict::notSigned,
       "Quillory 1.3.0 is not signed", nullptr},
      {"signed by another key",
       [&] {
         serve(feedURL, feed({item("1.3.0", otherKey.sign(release))}));
         serve(debURL("1.3.0"), release);
       },
       Verdict::badSignature, "does not carry Quillory's signature", "1.3.0"},
      {"a download that is not the signed file",
       [&] {
         serve(feedURL, feed({item("1.3.0", key.sign(release))}));
         serve(debURL("1.3.0"), release + " with something added");
       },
       Verdict::badSignature, "does not carry Quillory's signature", "1.3.0"},
      {"a signature that is no signature",
       [&] {
         serve(feedURL, feed({item("1.3.0", "bm90IGEgc2lnbmF0dXJl")}));
         serve(debURL("1.3.0"), release);
       },
       Verdict::badSignature, "does not carry", "1.3.0"},
      {"unreachable feed", [] {}, Verdict::unreachable, "could not be reached: Could not connect", nullptr},
      {"feed not found", [&] { serve(feedURL, "gone", 404); }, Verdict::unreachable,
       "the server answered 404", nullptr},
      {"feed that is not JSON", [&] { serve(feedURL, "<rss><channel/></rss>"); }, Verdict::malformed,
       "not readable: not JSON", nullptr},
      {"feed without items", [&] { serve(feedURL, R"({"releases": []})"); }, Verdict::malformed,
       "no \"items\" list", nullptr},
      {"entry with a version that is no version",
       [&] {
         serve(feedURL, feed({item("1.3.0", key.sign(release)), item("1.4-beta", key.sign(release))}));
       },
       Verdict::malformed, "items[1].version: \"1.4-beta\" is not a version", nullptr},
      {"entry without a download", [&] { serve(feedURL, R"({"items": [{"version": "1.3.0"}]})"); },
       Verdict::malformed, "items[0].url: missing", nullptr},
      {"download that fails",
       [&] {
         serve(feedURL, feed({item("1.3.0", key.sign(release))}));
         serve(debURL("1.3.0"), "", 500);
       },
       Verdict::downloadFailed, "1.3.0 could not be downloaded: the server answered 500", "1.3.0"},
  };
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
    EXPECT_EQ(status.phase, c.verdict == Verdict::offered ? Phase::offered : Phase::idle);
    EXPECT_EQ(updater->offeredFile().has_value(), c.verdict == Verdict::offered);
    if (c.verdict == Verdict::offered) {
      std::ifstream in(*updater->offeredFile(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), release);
      EXPECT_EQ(updater->offeredFile()->filename(),
                std::string("quillory_") + c.downloadedVersion + "_amd64.deb");
    } else {
      const auto downloads = dirs->home / ".cache/Quillory/updates";
      EXPECT_TRUE(!std::filesystem::exists(downloads) || std::filesystem::is_empty(downloads))
          << "nothing that was not offered is kept";
    }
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
  std::ofstream(dirs->home / ".cache") << "a file where the cache folder goes";
  serve(feedURL, feed({item("1.3.0", key.sign(release))}));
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

TEST_F(UpdaterTest, ScheduledChecksRunAtStartAndDailyAndKeepAnOffer) {
  serve(feedURL, feed({}));
  updater->startScheduledChecks();
  core.mainQueue->drain();
  EXPECT_EQ(http->requestsTo(feedURL), 1);
  EXPECT_FALSE(updater->status().userInitiated) << "a scheduled check that finds nothing says nothing";
  core.mainQueue->advance(23h);
  EXPECT_EQ(http->requestsTo(feedURL), 1);
  core.mainQueue->advance(1h);
  EXPECT_EQ(http->requestsTo(feedURL), 2);

  serve(feedURL, feed({item("1.3.0", key.sign(release))}));
  serve(debURL("1.3.0"), release);
  core.mainQueue->advance(24h);
  EXPECT_EQ(updater->status().phase, Phase::offered);
  core.mainQueue->advance(24h);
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
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes", "--no-remove", file.string()}));
  EXPECT_EQ(command.environment.at("DISPLAY"), ":7");
  EXPECT_EQ(updater->status().phase, Phase::installing);

  updater->checkForUpdates();
  EXPECT_EQ(http->requestsTo(feedURL), 1) << "no check while the installer runs";

  children->last()->exit(126);  // the password prompt was dismissed
  core.mainQueue->drain();
  EXPECT_EQ(updater->status().phase, Phase::offered);
  EXPECT_NE(updater->status().message.find("was not installed"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file));

  updater->installOffered();
  ASSERT_EQ(children->launched.size(), 2u);
  children->last()->exit(0);
  core.mainQueue->drain();
  EXPECT_EQ(updater->status().phase, Phase::installed);
  EXPECT_NE(updater->status().message.find("1.3.0 is installed"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file)) << "the installed package's file is not kept";
  updater->checkForUpdates();
  core.mainQueue->drain();
  EXPECT_EQ(http->requestsTo(feedURL), 1) << "the running old version does not offer the installed one again";
  EXPECT_EQ(updater->status().phase, Phase::installed);
}

TEST_F(UpdaterTest, WithoutPkexecTheSoftwareToolOrAPersonInstallsIt) {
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
  EXPECT_TRUE(std::filesystem::exists(file)) << "the software tool reads it after it has left";

  updater = makeUpdater({"apt-get"});
  offerRelease();
  updater->installOffered();
  EXPECT_EQ(children->launched.size(), 1u);
  EXPECT_EQ(updater->status().phase, Phase::failed);
  EXPECT_NE(updater->status().message.find("sudo apt install " + file.string()), std::string::npos);

  updater = makeUpdater({"pkexec", "apt-get"});
  offerRelease();
  children->failToStart = "pkexec: not allowed";
  updater->installOffered();
  EXPECT_EQ(updater->status().phase, Phase::failed);
  EXPECT_NE(updater->status().message.find("pkexec: not allowed"), std::string::npos);
}

TEST(AppcastVersions, CompareNumerically) {
  EXPECT_LT(compareVersions("1.2.9", "1.2.10"), 0);
  EXPECT_EQ(compareVersions("1.2", "1.2.0"), 0);
  EXPECT_GT(compareVersions("2", "1.99.99"), 0);
  for (const char* bad : {"", "1..2", "1.2.", "v1.2", "1.2-rc1", "1.-2"})
    EXPECT_FALSE(parseVersion(bad)) << bad;
}

}  // namespace

// scripts/sign-release signs with OpenSSL; the updater checks with libsodium.
TEST(AppcastSignatures, ASignatureFromSignReleaseChecksOutForItsFileOnly) {
  const char* publicKey = "N/PsEyX3S+/M93PgnyRZ/VyJG0gtoYAB122rdtBmbtw=";
  const char* signature =
      "lC/qGjeDxOaxZ8w52pxb3ISV/xWko8xW0tJtUXQTDiPOjxUgdmjaLRHizBXc6z7WZsph24GaBygPkyvemQO7Bw==";
  EXPECT_TRUE(ed25519Verify("hello\n", signature, publicKey));
  EXPECT_FALSE(ed25519Verify("hello!\n", signature, publicKey));
  EXPECT_FALSE(ed25519Verify("hello\n", signature, "v8/bbHYxc36SI8UuZuP6FcEJAS0D+WSZ2ENEBWV7qgs="));
  EXPECT_FALSE(ed25519Verify("hello\n", signature, "not a key"));
  EXPECT_FALSE(ed25519Verify("hello\n", "", publicKey));
}
