#pragma once
// Files this process writes, made so that nothing planted at their names is written
// through: whatever another process put at a name (a file, a folder, a link, dangling or
// not) is never opened for writing and never followed. A new file is created exclusively
// under a temporary name in its own folder and then moved into place. Blocking calls, on
// whichever thread does the writing; thread-safe.
#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/Error.hpp"

namespace quillory::files {

// open(2) of a file that this call creates at `path`, with `access` (O_WRONLY or O_RDWR,
// and O_APPEND or the like) and `mode` (masked by the umask): the descriptor, close-on-exec,
// which the caller closes; or -1 with errno set as open(2) sets it, EEXIST when anything
// was at `path` already.
int openNew(const std::filesystem::path& path, int access = O_WRONLY, mode_t mode = 0666);

// Gives the file at `from` the name `to`, never replacing what is already there. Works on
// file systems without hard links (FAT, many SMB and FUSE mounts): there the target is
// checked to be absent and the file then renamed.
Result<void> moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` as the new file `path`. Fails when anything is at `path` already, and
// then leaves no file of its own behind.
Result<void> writeNewFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Writes `bytes` as the file `path`, taking the place of whatever has that name: a link
// there is replaced itself, what it points to is never written. Readers see the old file
// or the new one, never a part.
Result<void> replaceFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

}  // namespace quillory::files
