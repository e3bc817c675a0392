#pragma once
// The coder behind SidecarJson, free of <expected> so that it also builds where that
// header is missing (clang 14 with libstdc++ 12 hides it; the fuzzer is built there).
#include <string>
#include <string_view>

#include "sidecar/SidecarModel.hpp"

namespace quillory::sidecar_json {

// True with `text` set, or false with `error` set ("events[3].t: not a finite number").
// Any thread.
bool encodeDocument(const SidecarDocument& document, std::string& text, std::string& error);

// True with `document` set, or false with `error` set ("events[3].point.x: expected a
// number"); `document` is then unspecified. Never throws. Any thread.
bool decodeDocument(std::string_view bytes, SidecarDocument& document, std::string& error);

}  // namespace quillory::sidecar_json
