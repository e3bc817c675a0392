#include "sidecar/SidecarModel.hpp"

namespace quillory {
namespace {

// The first non-empty piece of `version` split at '.', or nothing.
std::optional<std::string_view> majorPart(std::string_view version) {
  std::size_t start = version.find_first_not_of('.');
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = version.find('.', start);
  return version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

bool SidecarSchema::isCompatible(std::string_view version) {
  auto theirs = majorPart(version);
  auto ours = majorPart(SidecarSchema::version);
  return theirs && ours && *theirs == *ours;
}

}  // namespace quillory
