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
//               "architecture": "amd64", "ed25519Signature": "<base64 of the .deb's signature>"}]}
// "architecture" may be left out (the entry is for every architecture); a release without
// "ed25519Signature" is listed but never offered.
struct AppcastEntry {
  std::string version;
  std::string url;
  std::optional<std::string> architecture;
  std::optional<std::string> signature;  // base64 of the detached Ed25519 signature of the file
};

// The feed's entries, or why the text is no feed (a user-facing description).
Result<std::vector<AppcastEntry>> parseAppcast(std::string_view text);

// "1.2.10" as {1, 2, 10}; none for anything but dot-separated decimal numbers.
std::optional<std::vector<std::uint64_t>> parseVersion(std::string_view version);
// <0, 0, >0 as a is older than, the same as or newer than b; missing parts count as 0
// ("1.2" is "1.2.0"). Both must parse.
int compareVersions(std::string_view a, std::string_view b);

struct UpdateDecision {
  enum class Verdict { offered, upToDate, notSigned, badSignature, unreachable, malformed, downloadFailed };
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

// From the fetched feed (its text, or why it could not be fetched): the newest signed
// release of our architecture that is newer than `installed` and is to be downloaded, or
// the decision not to offer anything.
Result<AppcastEntry, UpdateDecision> chooseUpdate(const Result<std::string>& feed,
                                                  const InstalledRelease& installed);

// From the downloaded file of `entry`: offered only when the signature over the whole file
// checks out with `publicKey` (base64 of an Ed25519 public key).
UpdateDecision verifyUpdate(const AppcastEntry& entry, const Result<std::string>& file,
                            std::string_view publicKey);

// Whether `signature` (base64, detached) is `publicKey`'s (base64) Ed25519 signature of
// `message`. A key or signature that does not decode is no match.
bool ed25519Verify(std::string_view message, std::string_view signature, std::string_view publicKey);

}  // namespace quillory
