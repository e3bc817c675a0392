#pragma once
// The member path that encoding and decoding report failures with, kept as a stack of
// keys and indices so the happy path never formats text.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillory::sidecar_json {

class MemberPath {
 public:
  void push(std::string_view key) { segments_.emplace_back(key); }
  void push(std::size_t index) { segments_.emplace_back(index); }
  void pop() { segments_.pop_back(); }

  // "events[3].point.x"; "top level" for the document itself.
  std::string text() const {
    if (segments_.empty()) return "top level";
    std::string out;
    for (const auto& segment : segments_) {
      if (const auto* key = std::get_if<std::string_view>(&segment)) {
        if (!out.empty()) out += '.';
        out += *key;
      } else {
        out += '[' + std::to_string(std::get<std::size_t>(segment)) + ']';
      }
    }
    return out;
  }

 private:
  std::vector<std::variant<std::string_view, std::size_t>> segments_;
};

// Pushes one segment for the lifetime of the scope.
class PathScope {
 public:
  template <class Segment>
  PathScope(MemberPath& path, Segment segment) : path_(path) {
    path_.push(segment);
  }
  ~PathScope() { path_.pop(); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  MemberPath& path_;
};

// Thrown inside the coder only, caught at its public functions.
struct CodingFailure {
  std::string message;
};

}  // namespace quillory::sidecar_json
