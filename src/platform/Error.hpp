#pragma once
#include <expected>
#include <string>
#include <utility>

namespace quillory {

// A failure with the text a user may see. Subsystems with a closed set of failures keep
// their own error types; this one is for the rest.
struct Error {
  std::string message;
  // The person asked for it not to happen (dismissed a system dialog): no failure to
  // report, the operation simply did not take place.
  bool cancelledByUser = false;
  explicit Error(std::string m = {}) : message(std::move(m)) {}
  const std::string& localizedDescription() const { return message; }
};

template <class T, class E = Error>
using Result = std::expected<T, E>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

}  // namespace quillory
