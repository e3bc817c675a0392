#include "capture/RecordingFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/Log.hpp"
#include "platform/NewFiles.hpp"

namespace quillory::capture {
namespace fs = std::filesystem;

namespace {

std::string errorText(int code) { return std::error_code(code, std::generic_category()).message(); }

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

SpaceReserve SpaceReserve::make(const fs::path& folder, std::int64_t bytes) {
  SpaceReserve reserve;
  reserve.fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (reserve.fd_ < 0) {
    // A named file stays named while open: unlinking it would make FUSE mounts rename it
    // to a hidden name instead, which some (fusefat) turn into stray files.
    auto path = folder / ".sidecar-reserve";
    reserve.fd_ = files::openNew(path, O_RDWR, 0600);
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
