#pragma once
// The files of one recording folder: creating a folder that is the recording's alone,
// keeping room for the sidecar, and removing what a failed recording made (the files
// themselves are made and moved into place by platform/NewFiles.hpp). Blocking file calls: the engine's task
// queue only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Error.hpp"

namespace quillory::capture {

// Creates the folder `name` under `root` (and `root` when missing), never an existing one:
// when `name` is taken, "name 2", "name 3", and so on. Fails with the file system's error.
Result<std::filesystem::path> makeOwnFolder(const std::filesystem::path& root, const std::string& name);

// Disk space held back in a recording folder while the movie fills the disk, so that the
// sidecar can still be written when the movie could not. The space belongs to a file
// without a name where the file system offers that (ext4, tmpfs, btrfs, xfs), so a killed
// recording leaves nothing behind; elsewhere to the hidden file ".sidecar-reserve". It is
// given back by release() or the destructor.
class SpaceReserve {
 public:
  SpaceReserve() = default;
  // Holds `bytes` in `folder`; holds nothing when the file system refuses (a disk already
  // full): the recording then goes on without the reserve.
  static SpaceReserve make(const std::filesystem::path& folder, std::int64_t bytes);
  ~SpaceReserve();
  SpaceReserve(SpaceReserve&& other) noexcept;
  SpaceReserve& operator=(SpaceReserve&& other) noexcept;
  SpaceReserve(const SpaceReserve&) = delete;
  SpaceReserve& operator=(const SpaceReserve&) = delete;

  void release();

 private:
  int fd_ = -1;
  std::filesystem::path named_;  // empty for a file without a name
};

// Removes those of `files` that exist, then `folder` if nothing else is left in it. Best
// effort: what cannot be removed stays.
void removeCreated(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);

}  // namespace quillory::capture
