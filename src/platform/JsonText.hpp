#pragma once
// JSON text of documents that leave the process: the command line's output, the sidecar,
// the page's bridge.
#include <nlohmann/json.hpp>
#include <string>

namespace quillory {

// Window titles, folder names and paths are bytes that need not be UTF-8; a byte sequence
// that is not becomes U+FFFD here, so one bad title never costs the whole document.
// `indent` < 0 writes one line. Never throws.
inline std::string jsonText(const nlohmann::json& value, int indent = 2) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillory
