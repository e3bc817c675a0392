#pragma once
// The file form of a SidecarDocument ("recording.sidecar.json").
//
// Threads: pure functions of their arguments; call from any thread.
#include <string>
#include <string_view>

#include "platform/Error.hpp"
#include "sidecar/SidecarModel.hpp"

namespace quillory::SidecarJson {

// Pretty-printed JSON with every object's keys in ascending order, absent optionals left
// out (never null), doubles in their shortest form that reads back to the same value, and
// a final newline. Fails, producing nothing, when a double is not finite; the error names
// the member, e.g. "events[3].t: not a finite number".
Result<std::string> encode(const SidecarDocument& document);

// Reads a whole document or nothing. Keys the schema does not define are ignored; null
// optional members are absent. The error names the member that failed with its path of
// keys, e.g. "events[3].point.x: expected a number". Never throws.
Result<SidecarDocument> decode(std::string_view bytes);

}  // namespace quillory::SidecarJson
