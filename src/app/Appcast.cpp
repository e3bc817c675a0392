#include "app/Appcast.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace quillory {

namespace {

using Verdict = UpdateDecision::Verdict;

UpdateDecision notOffered(Verdict verdict, std::string reason,
                          std::optional<AppcastEntry> entry = std::nullopt) {
  return UpdateDecision{verdict, std::move(reason), std::move(entry)};
}

Result<std::optional<std::string>> optionalString(const nlohmann::json& item, const char* key, size_t index) {
  auto it = item.find(key);
  if (it == item.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail("items[" + std::to_string(index) + "]." + key + ": expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<AppcastEntry> parseEntry(const nlohmann::json& item, size_t index) {
  const std::string where = "items[" + std::to_string(index) + "]";
  if (!item.is_object()) return fail(where + ": expected an object");
  AppcastEntry entry;
  for (auto [key, target] : {std::pair{"version", &entry.version}, std::pair{"url", &entry.url}}) {
    auto value = optionalString(item, key, index);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->empty()) return fail(where + "." + key + ": missing");
    *target = **value;
  }
  if (!parseVersion(entry.version))
    return fail(where + ".version: \"" + entry.version + "\" is not a version");
  if (!entry.url.starts_with("https://") && !entry.url.starts_with("http://"))
    return fail(where + ".url: not a web address");
  auto architecture = optionalString(item, "architecture", index);
  auto signature = optionalString(item, "ed25519Signature", index);
  if (!architecture) return std::unexpected(architecture.error());
  if (!signature) return std::unexpected(signature.error());
  entry.architecture = *architecture;
  entry.signature = *signature;
  return entry;
}

std::string decode(std::string_view base64, size_t expectedSize) {
  std::string out(expectedSize, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(),
                        base64.size(), " \n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != expectedSize)
    return {};
  return out;
}

}  // namespace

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

std::optional<std::vector<std::uint64_t>> parseVersion(std::string_view version) {
  std::vector<std::uint64_t> parts;
  size_t start = 0;
  while (true) {
    size_t end = std::min(version.find('.', start), version.size());
    std::uint64_t value = 0;
    const char* first = version.data() + start;
    const char* last = version.data() + end;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc{} || ptr != last) return std::nullopt;
    parts.push_back(value);
    if (end == version.size()) return parts;
    start = end + 1;
  }
}

int compareVersions(std::string_view a, std::string_view b) {
  auto x = parseVersion(a).value_or(std::vector<std::uint64_t>{});
  auto y = parseVersion(b).value_or(std::vector<std::uint64_t>{});
  size_t n = std::max(x.size(), y.size());
  x.resize(n);
  y.resize(n);
  return x < y ? -1 : (x == y ? 0 : 1);
}

Result<AppcastEntry, UpdateDecision> chooseUpdate(const Result<std::string>& feed,
                                                  const InstalledRelease& installed) {
  if (!feed)
    return std::unexpected(
        notOffered(Verdict::unreachable, "The update feed could not be reached: " + feed.error().message));
  auto entries = parseAppcast(*feed);
  if (!entries)
    return std::unexpected(
        notOffered(Verdict::malformed, "The update feed is not readable: " + entries.error().message));

  const AppcastEntry* newest = nullptr;        // of our architecture, signed or not
  const AppcastEntry* newestSigned = nullptr;  // of those newer than the installed release
  for (const auto& e : *entries) {
    if (e.architecture && *e.architecture != installed.architecture) continue;
    if (!newest || compareVersions(e.version, newest->version) > 0) newest = &e;
    if (e.signature && compareVersions(e.version, installed.version) > 0 &&
        (!newestSigned || compareVersions(e.version, newestSigned->version) > 0))
      newestSigned = &e;
  }
  if (newestSigned) return *newestSigned;
  if (newest && compareVersions(newest->version, installed.version) > 0)
    return std::unexpected(notOffered(Verdict::notSigned,
                                      "Quillory " + newest->version + " is not signed, so it is not offered.",
                                      *newest));
  std::string reason = "Quillory " + installed.version + " is the newest version.";
  if (newest && compareVersions(newest->version, installed.version) < 0)
    reason += " (The update feed lists " + newest->version + ".)";
  return std::unexpected(notOffered(Verdict::upToDate, reason));
}

UpdateDecision verifyUpdate(const AppcastEntry& entry, const Result<std::string>& file,
                            std::string_view publicKey) {
  if (!file)
    return notOffered(Verdict::downloadFailed,
                      "Quillory " + entry.version + " could not be downloaded: " + file.error().message,
                      entry);
  if (!entry.signature || !ed25519Verify(*file, *entry.signature, publicKey))
    return notOffered(Verdict::badSignature,
                      "The download of Quillory " + entry.version +
                          " does not carry Quillory's signature, so it is not offered.",
                      entry);
  return UpdateDecision{Verdict::offered, "Quillory " + entry.version + " is available.", entry};
}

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
