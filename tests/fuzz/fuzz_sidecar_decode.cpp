// Any bytes: decoding answers a document or an error, never crashes; a decoded document
// encodes, and its encoding decodes to the same document and encodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sidecar/SidecarJsonCore.hpp"
#include "sidecar/SidecarJsonFastDecode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillory;
  SidecarDocument document, again;
  std::string error, text, textAgain;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (SidecarDocument fast, tree; sidecar_json::decodeFast(bytes, fast)) {
    if (!sidecar_json::decodeWithTree(bytes, tree, error) || !(tree == fast)) std::abort();
    std::string fastText, treeText;
    if (!sidecar_json::encodeDocument(fast, fastText, error) ||
        !sidecar_json::encodeDocument(tree, treeText, error) || fastText != treeText) {
      std::abort();  // differs where == cannot see it: the sign of a zero
    }
  }
  if (!sidecar_json::decodeDocument(bytes, document, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!sidecar_json::encodeDocument(document, text, error)) std::abort();  // only finite numbers were read
  if (!sidecar_json::decodeDocument(text, again, error) || !(again == document)) std::abort();
  if (!sidecar_json::encodeDocument(again, textAgain, error) || textAgain != text) std::abort();
  return 0;
}
