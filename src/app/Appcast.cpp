/*
 * Turns the JSON update feed into checked entries and decides which release, if any, to offer.
 * Each item is validated field by field; its version must be a Debian version, and versions are
 * compared in dpkg's ordering after split() breaks them into epoch, upstream and revision.
 * chooseUpdate filters entries by architecture and sorts the newer ones by whether their Ed25519
 * release signature over releaseStatement() verifies and whether their address is allowed.
 * verifyUpdate later checks the downloaded bytes against the size and SHA-256 that signature
 * covered. libsodium does the hashing, base64 decoding and signature checks.
 */
#include "app/Appcast.hpp"

#include <sodium.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quillory {

namespace {

using Verdict = UpdateDecision::Verdict;

// Only verdicts that name a release pass an entry; unreachable, malformed and upToDate leave it
// empty.
UpdateDecision notOffered(Verdict verdict, std::string reason,
                          std::optional<AppcastEntry> entry = std::nullopt) {
  return UpdateDecision{verdict, std::move(reason), std::move(entry)};
}

// An absent or null key is no value rather than an error; any other non-string fails with index
// and key, e.g. "items[2].url: expected a string".
Result<std::optional<std::string>> optionalString(const nlohmann::json& item, const char* key, size_t index) {
  auto it = item.find(key);
  if (it == item.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail("items[" + std::to_string(index) + "]." + key + ": expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Exactly 64 hex digits, the length of a SHA-256 in hex; either case passes here and withRelease
// lowercases it.
bool isHexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The fields that describe the release and its signatures.
Result<AppcastEntry> withRelease(const nlohmann::json& item, size_t index, AppcastEntry entry) {
  const std::string where = "items[" + std::to_string(index) + "]";
  // A missing or null size stays unset; a negative or fractional number fails because
  // is_number_unsigned is false for it.
  if (auto size = item.find("size"); size != item.end() && !size->is_null()) {
    if (!size->is_number_unsigned()) return fail(where + ".size: expected a number of bytes");
    entry.size = size->get<std::uint64_t>();
  }
  // Each optional string is written through a pointer to its field; the first one of the wrong
  // type ends parsing with its error.
  for (auto [key, target] :
       {std::pair{"architecture", &entry.architecture}, std::pair{"sha256", &entry.sha256},
        std::pair{"ed25519ReleaseSignature", &entry.releaseSignature},
        std::pair{"ed25519Signature", &entry.signature}}) {
    auto value = optionalString(item, key, index);
    if (!value) return std::unexpected(value.error());
    *target = *value;
  }
  // Lowercasing lets the digest equal sha256Hex's lowercase output and makes releaseStatement
  // produce the same text whatever case the feed used.
  if (entry.sha256) {
    if (!isHexDigest(*entry.sha256)) return fail(where + ".sha256: not a SHA-256 in hex");
    std::transform(entry.sha256->begin(), entry.sha256->end(), entry.sha256->begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  }
  return entry;
}

Result<AppcastEntry> parseEntry(const nlohmann::json& item, size_t index) {
  const std::string where = "items[" + std::to_string(index) + "]";
  if (!item.is_object()) return fail(where + ": expected an object");
  AppcastEntry entry;
  // version and url are both required: absent, null or "" all fail as "missing".
  for (auto [key, target] : {std::pair{"version", &entry.version}, std::pair{"url", &entry.url}}) {
    auto value = optionalString(item, key, index);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->empty()) return fail(where + "." + key + ": missing");
    *target = **value;
  }
  if (!isDebianVersion(entry.version))
    return fail(where + ".version: \"" + entry.version + "\" is not a version");
  // Both http and https are accepted here; whether plain http may be fetched is left to
  // UpdatePolicy in chooseUpdate.
  if (!entry.url.starts_with("https://") && !entry.url.starts_with("http://"))
    return fail(where + ".url: not a web address");
  return withRelease(item, index, std::move(entry));
}

// Empty on failure: the base64 must decode to exactly expectedSize bytes, and spaces and newlines
// inside it are skipped.
std::string decode(std::string_view base64, size_t expectedSize) {
  std::string out(expectedSize, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(),
                        base64.size(), " \n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != expectedSize)
    return {};
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Views into the caller's string, valid only while that string lives.
struct DebianVersion {
  std::string_view epoch, upstream, revision;
};

// Splits without checking; isDebianVersion checks.
DebianVersion split(std::string_view version) {
  // Only the first colon and the last hyphen split: "2:1.2-3~b" gives epoch "2", upstream "1.2",
  // revision "3~b"; "1.2.0" leaves epoch and revision empty.
  DebianVersion v;
  size_t colon = version.find(':');
  if (colon != std::string_view::npos) {
    v.epoch = version.substr(0, colon);
    version.remove_prefix(colon + 1);
  }
  size_t hyphen = version.rfind('-');
  v.upstream = version.substr(0, hyphen);
  if (hyphen != std::string_view::npos) v.revision = version.substr(hyphen + 1);
  return v;
}

// dpkg's weight of one character of a non-digit run: the end and "~" before anything.
int order(std::string_view s, size_t i) {
  // Past the end or on a digit weighs 0, a letter its code, any other symbol its code plus 256
  // (after all letters), "~" -1. So "1.3~rc1" sorts before "1.3": at the "~" the other string has
  // ended, and -1 < 0.
  if (i >= s.size()) return 0;
  char c = s[i];
  if (isDigit(c)) return 0;
  if (isAlnum(c)) return c;
  if (c == '~') return -1;
  return static_cast<unsigned char>(c) + 256;
}

// dpkg's comparison of an upstream version or a revision: alternately a run of non-digits
// (by order()) and a run of digits (as a number).
int compareParts(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // Any non-digit weighs nonzero, so equal weights here mean both sides hold the same character
    // and both indices step past it; a mismatch returns at once.
    while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
      int ac = order(a, i), bc = order(b, j);
      if (ac != bc) return ac - bc;
      ++i;
      ++j;
    }
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    // After leading zeros, a longer digit run is the bigger number ("10" beats "9"); for equal
    // lengths the first differing digit decides ("12" vs "19" gives '2' - '9' = -7).
    int firstDifference = 0;
    for (; i < a.size() && j < b.size() && isDigit(a[i]) && isDigit(b[j]); ++i, ++j)
      if (!firstDifference) firstDifference = a[i] - b[j];
    if (i < a.size() && isDigit(a[i])) return 1;
    if (j < b.size() && isDigit(b[j])) return -1;
    if (firstDifference) return firstDifference;
  }
  return 0;
}

// True only when the statement can be built, a release signature exists, and it verifies against
// the statement made from this entry's own fields.
bool verifiedRelease(const AppcastEntry& entry, std::string_view publicKey) {
  auto statement = releaseStatement(entry);
  return statement && entry.releaseSignature && ed25519Verify(*statement, *entry.releaseSignature, publicKey);
}

}  // namespace

// One bad item rejects the whole feed, reported with its index; parsing with exceptions off yields
// a discarded value instead of throwing.
Result<std::vector<AppcastEntry>> parseAppcast(std::string_view text) {
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return fail("not JSON");
  if (!document.is_object() || !document.contains("items") || !document["items"].is_array())
    return fail("no \"items\" list");
  std::vector<AppcastEntry> entries;
  const auto& items = document["items"];
  for (size_t i = 0; i < items.size(); ++i) {
    auto entry = parseEntry(items[i], i);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// With the header's example this is "Quillory release\nversion 1.2.0\narchitecture amd64\nsize
// 4242\nsha256 <hex>\n"; any change to this text breaks every existing release signature.
std::optional<std::string> releaseStatement(const AppcastEntry& entry) {
  if (!entry.architecture || !entry.size || !entry.sha256) return std::nullopt;
  return "Quillory release\nversion " + entry.version + "\narchitecture " + *entry.architecture + "\nsize " +
         std::to_string(*entry.size) + "\nsha256 " + *entry.sha256 + "\n";
}

// "1:2.0-1" passes; "1.2-" fails (empty revision), as does "a1.0" (upstream must start with a
// digit). Upstream may hold hyphens only when a revision follows, since split takes the last
// hyphen.
bool isDebianVersion(std::string_view version) {
  auto v = split(version);
  auto allOf = [](std::string_view s, std::string_view extra) {
    return std::all_of(s.begin(), s.end(),
                       [extra](char c) { return isAlnum(c) || extra.find(c) != extra.npos; });
  };
  const bool hasEpoch = version.find(':') != std::string_view::npos;
  const bool hasRevision = version.find('-', hasEpoch ? version.find(':') : 0) != std::string_view::npos;
  if (hasEpoch && (v.epoch.empty() || !std::all_of(v.epoch.begin(), v.epoch.end(), isDigit))) return false;
  if (hasRevision && (v.revision.empty() || !allOf(v.revision, "+.~"))) return false;
  return !v.upstream.empty() && isDigit(v.upstream.front()) &&
         allOf(v.upstream, hasRevision ? "+.~-" : "+.~");
}

// Epoch, then upstream, then revision; the first difference decides. An absent epoch counts as 0,
// and an absent revision sorts below one starting with a digit or letter but above one starting
// with "~".
int compareVersions(std::string_view a, std::string_view b) {
  auto x = split(a), y = split(b);
  // An epoch is a number; zeros in front weigh nothing, as in the digit runs.
  if (int c = compareParts(x.epoch.empty() ? "0" : x.epoch, y.epoch.empty() ? "0" : y.epoch)) return c;
  if (int c = compareParts(x.upstream, y.upstream)) return c;
  return compareParts(x.revision, y.revision);
}

// Returns empty if libsodium cannot initialise, which never equals a 64-digit digest, so
// matchesRelease then fails.
std::string sha256Hex(std::string_view bytes) {
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Precedence: a trusted newer release, else insecureAddress, else badSignature, else notSigned,
// else upToDate. With 1.2.0 installed, an unsigned 1.3.0 and a trusted 1.2.5 give 1.2.5.
Result<AppcastEntry, UpdateDecision> chooseUpdate(const Result<std::string>& feed, const UpdatePolicy& policy,
                                                  std::vector<std::string>* passedOver) {
  if (!feed)
    return std::unexpected(
        notOffered(Verdict::unreachable, "The update feed could not be reached: " + feed.error().message));
  auto entries = parseAppcast(*feed);
  if (!entries)
    return std::unexpected(
        notOffered(Verdict::malformed, "The update feed is not readable: " + entries.error().message));

  const auto& installed = policy.installed;
  auto passOver = [&](const AppcastEntry& e, const std::string& why) {
    if (passedOver) passedOver->push_back("Quillory " + e.version + " is not offered: " + why);
  };
  // These point into entries, which outlives them; the chosen entry is copied out on return.
  const AppcastEntry* newest = nullptr;          // of our architecture, trusted or not
  const AppcastEntry* newestTrusted = nullptr;   // of those newer than the installed release
  const AppcastEntry* newestForged = nullptr;    // newer, with a release signature that fails
  const AppcastEntry* newestInsecure = nullptr;  // newer and trusted, but not to be fetched
  auto keepNewest = [](const AppcastEntry*& kept, const AppcastEntry& e) {
    if (!kept || compareVersions(e.version, kept->version) > 0) kept = &e;
  };
  for (const auto& e : *entries) {
    // An entry with no architecture is not skipped, but it can never be trusted because
    // releaseStatement needs the architecture.
    if (e.architecture && *e.architecture != installed.architecture) continue;
    keepNewest(newest, e);
    if (compareVersions(e.version, installed.version) <= 0) continue;
    if (!e.releaseSignature || !releaseStatement(e)) {
      passOver(e,
               "the feed carries no release signature for it (architecture, size, sha256 and "
               "ed25519ReleaseSignature)");
    } else if (!verifiedRelease(e, policy.publicKey)) {
      passOver(e, "its release signature is not Quillory's for what the feed says about it");
      keepNewest(newestForged, e);
    } else if (policy.httpsOnly && !e.url.starts_with("https://")) {
      passOver(e, "its address is not https: " + e.url);
      keepNewest(newestInsecure, e);
    } else {
      keepNewest(newestTrusted, e);
    }
  }
  if (newestTrusted) return *newestTrusted;
  if (newestInsecure)
    return std::unexpected(
        notOffered(Verdict::insecureAddress,
                   "Quillory " + newestInsecure->version + " is not offered: its address is not https.",
                   *newestInsecure));
  if (newestForged)
    return std::unexpected(notOffered(
        Verdict::badSignature,
        "Quillory " + newestForged->version + " does not carry Quillory's signature, so it is not offered.",
        *newestForged));
  // Only reached when every newer entry of ours lacked a release signature or a field it covers.
  if (newest && compareVersions(newest->version, installed.version) > 0)
    return std::unexpected(notOffered(Verdict::notSigned,
                                      "Quillory " + newest->version + " is not signed, so it is not offered.",
                                      *newest));
  std::string reason = "Quillory " + installed.version + " is the newest version.";
  // An older newest entry is named in the reason; an equal one is not.
  if (newest && compareVersions(newest->version, installed.version) < 0)
    reason += " (The update feed lists " + newest->version + ".)";
  return std::unexpected(notOffered(Verdict::upToDate, reason));
}

// Both fields are required; the size is checked first, so a file of the wrong length is never
// hashed.
bool matchesRelease(const AppcastEntry& entry, std::string_view file) {
  return entry.size && entry.sha256 && file.size() == *entry.size && sha256Hex(file) == *entry.sha256;
}

UpdateDecision verifyUpdate(const AppcastEntry& entry, const Result<std::string>& file) {
  if (!file)
    return notOffered(Verdict::downloadFailed,
                      "Quillory " + entry.version + " could not be downloaded: " + file.error().message,
                      entry);
  // A mismatched download gets the same badSignature verdict as a forged release.
  if (!matchesRelease(entry, *file))
    return notOffered(Verdict::badSignature,
                      "The download of Quillory " + entry.version +
                          " does not carry Quillory's signature, so it is not offered.",
                      entry);
  return UpdateDecision{Verdict::offered, "Quillory " + entry.version + " is available.", entry};
}

// False when libsodium cannot initialise or either value decodes to the wrong length; the message
// is verified as raw bytes.
bool ed25519Verify(std::string_view message, std::string_view signature, std::string_view publicKey) {
  if (sodium_init() < 0) return false;
  auto key = decode(publicKey, crypto_sign_PUBLICKEYBYTES);
  auto sig = decode(signature, crypto_sign_BYTES);
  if (key.empty() || sig.empty()) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace quillory
