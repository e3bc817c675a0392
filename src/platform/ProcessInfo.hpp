#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace quillory {

// The recorder's own process: its id and its environment.
class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  // Thread-safe.
  virtual std::int32_t processIdentifier() const = 0;
  // Thread-safe. A copy of the environment as it is now.
  virtual std::map<std::string, std::string> environment() const = 0;
};

}  // namespace quillory
