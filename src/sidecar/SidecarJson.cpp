/*
 * Wraps the sidecar_json coder's bool-and-out-parameter calls as Result values, moving its error
 * text into fail.
 */
#include "sidecar/SidecarJson.hpp"

#include "sidecar/SidecarJsonCore.hpp"

namespace quillory::SidecarJson {

Result<std::string> encode(const SidecarDocument& document) {
  std::string text, error;
  if (!sidecar_json::encodeDocument(document, text, error)) return fail(std::move(error));
  return text;
}

Result<SidecarDocument> decode(std::string_view bytes) {
  // Returned only on success; a partly read document is discarded.
  SidecarDocument document;
  std::string error;
  if (!sidecar_json::decodeDocument(bytes, document, error)) return fail(std::move(error));
  return document;
}

}  // namespace quillory::SidecarJson
