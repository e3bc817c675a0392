#include "platform/NewFiles.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quillory::files {
namespace fs = std::filesystem;

namespace {

std::string errorText(int code) { return std::error_code(code, std::generic_category()).message(); }

// Errors with which a file system says it does not offer an operation at all, as opposed
// to refusing it for these files (an existing target, a missing source, no room).
bool unsupported(int code) {
  return code == EINVAL || code == ENOSYS || code == EPERM || code == EOPNOTSUPP || code == ENOTSUP;
}

// A few names are plenty for one writer; more taken names mean something keeps planting
// them, and the write gives up rather than go on forever.
constexpr int kTemporaryNames = 100;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { closeNow(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // The error of the close itself: on network and FUSE file systems a failed write may
  // only show here.
  int closeNow() {
    int code = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) code = errno;
    fd_ = -1;
    return code;
  }

 private:
  int fd_;
};

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The bytes under a temporary name of their own beside `path`, hidden from folder views.
Result<fs::path> writeTemporary(const fs::path& path, std::string_view bytes, mode_t mode) {
  const auto failure = [&](int code) {
    return fail("Could not write " + path.string() + ": " + errorText(code) + ".");
  };
  const std::string hidden = "." + path.filename().string() + ".new";
  for (int n = 1; n <= kTemporaryNames; ++n) {
    const fs::path temporary = path.parent_path() / (n == 1 ? hidden : hidden + "-" + std::to_string(n));
    int fd = openNew(temporary, O_WRONLY, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // someone else's, a link included: left alone
      return failure(errno);
    }
    Descriptor file(fd);
    int code = writeAll(file.get(), bytes);
    if (int closed = file.closeNow(); code == 0) code = closed;
    if (code == 0) return temporary;
    ::unlink(temporary.c_str());
    return failure(code);
  }
  return failure(EEXIST);
}

}  // namespace

int openNew(const fs::path& path, int access, mode_t mode) {
  // O_EXCL alone already refuses a link at the name; O_NOFOLLOW says so where it is read.
  return ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
    ::unlink(from.c_str());  // the file is under its name; a leftover old name harms nothing
    return {};
  }
  if (!unsupported(errno)) return failure(errno);
  // Neither (FAT, SMB, FUSE mounts): check, then rename. The files this serves live in
  // folders of this process's own, so nothing else is expected to take the name between.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return failure(EEXIST);
  if (errno != ENOENT) return failure(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
  return {};
}

Result<void> writeNewFile(const fs::path& path, std::string_view bytes, mode_t mode) {
  auto temporary = writeTemporary(path, bytes, mode);
  if (!temporary) return std::unexpected(temporary.error());
  if (auto moved = moveWithoutReplacing(*temporary, path); !moved) {
    ::unlink(temporary->c_str());
    return fail("Could not write " + path.string() + ": " + moved.error().localizedDescription() + ".");
  }
  return {};
}

Result<void> replaceFile(const fs::path& path, std::string_view bytes, mode_t mode) {
  auto temporary = writeTemporary(path, bytes, mode);
  if (!temporary) return std::unexpected(temporary.error());
  // rename() replaces the entry at `path`, never what a link there points to.
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary->c_str());
    return fail("Could not write " + path.string() + ": " + errorText(code) + ".");
  }
  return {};
}

}  // namespace quillory::files
