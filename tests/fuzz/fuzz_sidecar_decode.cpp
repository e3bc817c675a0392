// Any bytes: decoding answers a document or an error, never crashes; a decoded document
// encodes, and its encoding decodes to the same document and encodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sidecar/SidecarJsonCore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillory;
  SidecarDocument document, again;
  std::string error, text, textAgain;
  if (!sidecar_json::decodeDocument(std::string_view(reinterpret_cast<const char*>(data), size), document,
                                    error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!sidecar_json::encodeDocument(document, text, error)) std::abort();  // only finite numbers were read
  if (!sidecar_json::decodeDocument(text, again, error) || !(again == document)) std::abort();
  if (!sidecar_json::encodeDocument(again, textAgain, error) || textAgain != text) std::abort();
  return 0;
}
