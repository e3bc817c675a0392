#pragma once
#include "platform/AppDirectories.hpp"
#include "platform/ProcessInfo.hpp"

namespace quillory::lnx {

// getpid() and the environment of this process.
class LinuxProcessInfo final : public ProcessInfo {
 public:
  std::int32_t processIdentifier() const override;
  std::map<std::string, std::string> environment() const override;
};

// The installed layout and the XDG directories:
// resources  QUILLORY_RESOURCES, else <prefix>/share/quillory next to the executable's
//            <prefix>/bin (a build tree has none);
// logs       $XDG_STATE_HOME/Quillory, else ~/.local/state/Quillory;
// recordings QUILLORY_RECORDINGS_DIR, else the XDG videos directory (else ~/Videos) + Quillory.
// Read when asked, so a changed environment is seen.
class LinuxAppDirectories final : public AppDirectories {
 public:
  std::optional<std::filesystem::path> resourceDirectory() const override;
  std::filesystem::path homeDirectory() const override;
  std::filesystem::path logDirectory() const override;
  std::filesystem::path recordingsRoot() const override;
};

}  // namespace quillory::lnx
