#pragma once
// The update feed and the decision whether an update is offered. Plain functions: no
// network, no files; the Updater feeds them what it fetched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.hpp"

namespace quillory {

// One release in the feed:
//   {"items": [{"version": "1.2.0", "url": "https://…/quillory_1.2.0_amd64.deb",
//               "architecture": "amd64", "size": 4242, "sha256": "<hex of the .deb's SHA-256>",
//               "ed25519ReleaseSignature": "<base64 of the signature of releaseStatement()>",
//               "ed25519Signature": "<base64 of the .deb's own signature, for older Quillorys>"}]}
// Only the release signature is trusted: it binds what the feed says about the release to
// its bytes, so a feed cannot relabel one signed release as another version. An entry
// without it (or without the fields it covers) is listed but never offered.
struct AppcastEntry {
  std::string version;
  std::string url;
  std::optional<std::string> architecture;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;            // lowercase hex
  std::optional<std::string> releaseSignature;  // base64, detached, of releaseStatement()
  std::optional<std::string> signature;         // base64, detached, of the file alone (not trusted)
};

// The feed's entries, or why the text is no feed (a user-facing description).
Result<std::vector<AppcastEntry>> parseAppcast(std::string_view text);

// The text a release signature signs; none while a field it covers is missing. Kept byte
// for byte in step with scripts/sign-release.
std::optional<std::string> releaseStatement(const AppcastEntry& entry);

// Whether `version` is a Debian package version ([epoch:]upstream[-revision]).
bool isDebianVersion(std::string_view version);
// <0, 0, >0 as a is older than, the same as or newer than b, in dpkg's ordering ("1.2" is
// older than "1.2.0", "1.3~rc1" than "1.3"). Both must be Debian versions.
int compareVersions(std::string_view a, std::string_view b);

// Lowercase hex of the SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

struct UpdateDecision {
  enum class Verdict {
    offered,
    upToDate,
    notSigned,
    badSignature,
    insecureAddress,
    unreachable,
    malformed,
    downloadFailed
  };
  Verdict verdict = Verdict::upToDate;
  std::string reason;  // user-facing: what is offered, or why nothing is
  std::optional<AppcastEntry> entry;
  bool offered() const { return verdict == Verdict::offered; }
};

// What this Quillory is: the version it runs and the Debian architecture it was built for.
struct InstalledRelease {
  std::string version;
  std::string architecture;
};

// What an offered release must be.
struct UpdatePolicy {
  InstalledRelease installed;
  std::string publicKey;  // base64 of the Ed25519 public key releases are signed with
  // Off only where a test serves releases from this machine over plain HTTP.
  bool httpsOnly = true;
};

// From the fetched feed (its text, or why it could not be fetched): the newest release of
// our architecture, newer than the installed one, whose release signature checks out and
// whose address is allowed, to be downloaded; or the decision not to offer anything.
// `passedOver` (when given) receives why each newer release of ours was not chosen.
Result<AppcastEntry, UpdateDecision> chooseUpdate(const Result<std::string>& feed, const UpdatePolicy& policy,
                                                  std::vector<std::string>* passedOver = nullptr);

// From the downloaded file of a chosen `entry`: offered only when it is the size and has
// the SHA-256 that the release signature covers.
UpdateDecision verifyUpdate(const AppcastEntry& entry, const Result<std::string>& file);

// Whether `file` is still the release `entry` describes (its size and SHA-256).
bool matchesRelease(const AppcastEntry& entry, std::string_view file);

// Whether `signature` (base64, detached) is `publicKey`'s (base64) Ed25519 signature of
// `message`. A key or signature that does not decode is no match.
bool ed25519Verify(std::string_view message, std::string_view signature, std::string_view publicKey);

}  // namespace quillory
