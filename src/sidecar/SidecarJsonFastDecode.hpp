#pragma once
// The sidecar's fast path: one pass over the bytes straight into the records, no tree.
// It says only yes or no; every text it refuses goes to the tree decoder
// (decodeWithTree), which then gives the answer, so errors, their wording and which one
// wins are the tree decoder's alone. It accepts a text only when the tree decoder would
// accept it with the same document; anything unusual (a known member written twice, a
// number at the edge of a range, nesting deeper than kDeepest) is refused and left to the
// tree decoder rather than repeated here.
#include <string_view>

#include "sidecar/SidecarModel.hpp"

namespace quillory::sidecar_json {

// True with `document` set; false (document unspecified) when the tree decoder has to
// answer. Never throws. Any thread.
bool decodeFast(std::string_view bytes, SidecarDocument& document);

// The reference decoder: nlohmann's parser into a tree, then the records read off the
// tree with the member path of each failure. decodeDocument answers with it whenever
// decodeFast refuses. Never throws. Any thread.
bool decodeWithTree(std::string_view bytes, SidecarDocument& document, std::string& error);

}  // namespace quillory::sidecar_json
