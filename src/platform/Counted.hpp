#pragma once
#include <string>
#include <string_view>

namespace quillory {

// A count with its noun as a person writes it: "1 event", "0 events", "12 events".
inline std::string counted(long long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace quillory
