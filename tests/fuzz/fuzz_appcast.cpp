// Any bytes as the update feed: reading it answers entries or an error, never crashes, and
// nothing is chosen to download unless its release signature checks out.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Appcast.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillory;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto entries = parseAppcast(text); !entries && entries.error().message.empty()) std::abort();
  // The key that signed the kept seeds: a seed's release survives only while unchanged.
  const UpdatePolicy policy{{"1.2.0", "amd64"}, "x9mOW9aUwOxoUHnk2aJNc8Spiuh805uYN6RAO+xrejI="};
  std::vector<std::string> passedOver;
  auto choice = chooseUpdate(text, policy, &passedOver);
  if (choice) {
    auto statement = releaseStatement(*choice);
    if (!statement || !choice->releaseSignature ||
        !ed25519Verify(*statement, *choice->releaseSignature, policy.publicKey) ||
        compareVersions(choice->version, policy.installed.version) <= 0)
      std::abort();
  } else if (choice.error().reason.empty()) {
    std::abort();
  }
  return 0;
}
