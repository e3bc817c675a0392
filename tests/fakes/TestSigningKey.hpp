#pragma once
// A throwaway Ed25519 key pair made for one test, signing as a release would be signed.
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/Appcast.hpp"

namespace quillory::fakes {

class TestSigningKey {
 public:
  TestSigningKey() {
    if (sodium_init() < 0) return;
    crypto_sign_keypair(publicKey_, secretKey_);
  }
  ~TestSigningKey() { sodium_memzero(secretKey_, sizeof secretKey_); }

  // base64, as the build setting and the feed carry them
  std::string publicKey() const { return base64(publicKey_, sizeof publicKey_); }
  std::string sign(std::string_view file) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                         secretKey_);
    return base64(signature, sizeof signature);
  }
  // The feed's item for `file` released as `version` for `architecture`, as
  // scripts/sign-release makes it (without the file's own signature).
  nlohmann::json releaseItem(const std::string& version, const std::string& architecture,
                             std::string_view file, const std::string& url) const {
    AppcastEntry entry{version, url, architecture, file.size(), sha256Hex(file)};
    return {{"version", version},           {"url", url},
            {"architecture", architecture}, {"size", file.size()},
            {"sha256", *entry.sha256},      {"ed25519ReleaseSignature", sign(*releaseStatement(entry))}};
  }

 private:
  static std::string base64(const unsigned char* bytes, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
  }
  unsigned char publicKey_[crypto_sign_PUBLICKEYBYTES] = {};
  unsigned char secretKey_[crypto_sign_SECRETKEYBYTES] = {};
};

}  // namespace quillory::fakes
