#include "capture/RecordingFiles.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/Log.hpp"

namespace quillory::capture {
namespace fs = std::filesystem;

namespace {

std::string errorText(int code) { return std::error_code(code, std::generic_category()).message(); }

// Errors with which a file system says it does not offer an operation at all, as opposed
// to refusing it for these files (an existing target, a missing source, no room).
bool unsupported(int code) {
  return code == EINVAL || code == ENOSYS || code == EPERM || code == EOPNOTSUPP || code == ENOTSUP;
}

// Far beyond any number of recordings started in one second; only a folder that is
// somehow always "taken" (a file system that reports EEXIST for everything) gets here.
constexpr int kMaxSuffix = 10000;

// The recording goes on without a reserve.
SpaceReserve withoutReserve(const fs::path& folder, int code) {
  log::warning(log::domain::capture, "No space is held back for the sidecar in %s: %s", folder.c_str(),
               errorText(code).c_str());
  return {};
}

}  // namespace

Result<fs::path> makeOwnFolder(const fs::path& root, const std::string& name) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("Could not create the folder " + root.string() + ": " + ec.message());
  for (int n = 1; n <= kMaxSuffix; ++n) {
    auto folder = root / (n == 1 ? name : name + " " + std::to_string(n));
    // mkdir is the exclusive step: of two recordings that reach it with the same name,
    // exactly one succeeds and the other moves on to the next number.
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST)
      return fail("Could not create the folder " + folder.string() + ": " + errorText(errno));
  }
  return fail("Could not create the folder " + (root / name).string() + ": every numbered name is taken");
}

Result<void> moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  auto failure = [&](int code) {
    return fail("Could not move " + from.filename().string() + " to " + to.filename().string() + ": " +
                errorText(code));
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (!unsupported(errno)) return failure(errno);
  // No atomic "rename unless taken" here: a hard link is the next best, as it also fails
  // on an existing target.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());  // the movie is under its name; a leftover old name harms nothing
    return {};
  }
  if (!unsupported(errno)) return failure(errno);
  // Neither (FAT, SMB, FUSE mounts): check, then rename. The folder is this recording's
  // own, so nothing else is expected to create the target in between.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return failure(EEXIST);
  if (errno != ENOENT) return failure(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
  return {};
}

SpaceReserve SpaceReserve::make(const fs::path& folder, std::int64_t bytes) {
  SpaceReserve reserve;
  reserve.fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (reserve.fd_ < 0) {
    // A named file stays named while open: unlinking it would make FUSE mounts rename it
    // to a hidden name instead, which some (fusefat) turn into stray files.
    auto path = folder / ".sidecar-reserve";
    reserve.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (reserve.fd_ < 0) return withoutReserve(folder, errno);
    reserve.named_ = path;
  }
  if (int refused = ::posix_fallocate(reserve.fd_, 0, bytes); refused != 0) {
    reserve.release();
    return withoutReserve(folder, refused);
  }
  return reserve;
}

SpaceReserve::~SpaceReserve() { release(); }

SpaceReserve::SpaceReserve(SpaceReserve&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), named_(std::exchange(other.named_, {})) {}

SpaceReserve& SpaceReserve::operator=(SpaceReserve&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    named_ = std::exchange(other.named_, {});
  }
  return *this;
}

void SpaceReserve::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!named_.empty() && ::unlink(named_.c_str()) != 0)
    log::warning(log::domain::capture, "Could not remove %s: %s", named_.c_str(), errorText(errno).c_str());
  named_.clear();
}

void removeCreated(const fs::path& folder, const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    std::error_code ec;
    if (!fs::remove(file, ec) && ec)
      log::warning(log::domain::capture, "Could not remove %s: %s", file.c_str(), ec.message().c_str());
  }
  // rmdir removes only an empty folder: whatever else is in it stays, and so does the folder.
  if (::rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST)
    log::warning(log::domain::capture, "Could not remove the folder %s: %s", folder.c_str(),
                 errorText(errno).c_str());
}

}  // namespace quillory::capture
