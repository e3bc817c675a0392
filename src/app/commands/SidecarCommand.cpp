// quillory sidecar check FILE: decodes a sidecar and prints it as the recorder writes it,
// for anyone who edits or generates sidecars by hand.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands/Commands.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory {
namespace {

// 1 is for content that does not decode or encode, 2 for a file that cannot be read or for stdout
// failing to flush, and 64 for wrong arguments.
constexpr int kExitInvalid = 1;
constexpr int kExitUnreadable = 2;
constexpr int kExitUsage = 64;  // EX_USAGE
constexpr const char* kUsage = "usage: quillory sidecar check FILE\n";

// Reads in 64 KiB chunks until `fread` returns 0, then uses `ferror` to tell a read error from end
// of file. errno is saved before `fclose`, which could change it. An empty file yields an empty
// string, not an error.
Result<std::string> readWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail(std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  int readError = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (readError) return fail(std::strerror(readError));
  return bytes;
}

int runSidecar(const std::vector<std::string>& args) {
  // Exactly `check` followed by one path is accepted; anything else, `--help` included, prints
  // usage to stderr with 64.
  if (args.size() != 2 || args[0] != "check") {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string& path = args[1];
  auto bytes = readWholeFile(path);
  if (!bytes) {
    std::fprintf(stderr, "quillory: cannot read %s: %s\n", path.c_str(),
                 bytes.error().localizedDescription().c_str());
    return kExitUnreadable;
  }
  auto document = SidecarJson::decode(*bytes);
  if (!document) {
    std::fprintf(stderr, "quillory: %s is not a valid sidecar: %s\n", path.c_str(),
                 document.error().localizedDescription().c_str());
    return kExitInvalid;
  }
  // What is printed is re-encoded from the decoded document, not the input bytes, so the output is
  // the recorder's own form of the file.
  auto text = SidecarJson::encode(*document);
  if (!text) {  // a decoded document holds only finite numbers; kept for safety
    std::fprintf(stderr, "quillory: %s cannot be written back: %s\n", path.c_str(),
                 text.error().localizedDescription().c_str());
    return kExitInvalid;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  // A failed flush of stdout exits 2, the same status as an unreadable file.
  return std::fflush(stdout) == 0 ? 0 : kExitUnreadable;
}

}  // namespace

Command sidecarCommand() {
  return Command{
      .name = "sidecar",
      .usage = "sidecar check FILE",
      .summary = "check a recording.sidecar.json and print it as the recorder writes it",
      .run = runSidecar,
  };
}

}  // namespace quillory
