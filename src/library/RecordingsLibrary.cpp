#include "library/RecordingsLibrary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>
#include <thread>

#include "platform/Log.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory {
namespace fs = std::filesystem;
namespace {

// The editor's server reads these files with the same bound: a sidecar or project file
// larger than this is not one the recorder or the editor wrote.
constexpr std::size_t kLargestReadableFile = 64 * 1024 * 1024;

// The whole file; nothing for a missing or unreadable file, one that is not a file, or one
// larger than kLargestReadableFile.
std::optional<std::string> readWhole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= kLargestReadableFile) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    for (;;) {
      if (done == kLargestReadableFile + 1) break;  // it grew past the bound meanwhile
      if (done == bytes.size()) bytes.resize(std::min(bytes.size() + 4096, kLargestReadableFile + 1));
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        bytes.resize(done);
        text = std::move(bytes);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return text;
}

bool existsAt(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::uint64_t bigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// Without a trailing separator (the root "/" stays as it is).
std::string withoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string standardised(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return {};
  return withoutTrailingSeparator(absolute.lexically_normal().string());
}

bool isWithin(const std::string& candidate, const std::string& root) {
  if (candidate == root) return true;
  if (root == "/") return candidate.starts_with("/");
  return candidate.size() > root.size() && candidate.starts_with(root) && candidate[root.size()] == '/';
}

// The real location (symbolic links resolved) of an existing prefix, the rest as written.
std::string resolved(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return {};
  return withoutTrailingSeparator(real.lexically_normal().string());
}

}  // namespace

RecordingsLibrary::Date RecordingsLibrary::distantPast() {
  using namespace std::chrono;
  return Date(sys_days(year(1) / January / 1));
}

std::string RecordingsLibrary::iso8601(Date date) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(date);
  auto day = floor<days>(seconds);
  year_month_day ymd(day);
  hh_mm_ss time(seconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

nlohmann::json RecordingsLibrary::Summary::json() const {
  auto orNull = [](const auto& value) -> nlohmann::json {
    if (value) return nlohmann::json(*value);
    return nullptr;
  };
  return nlohmann::json{
      {"folderPath", folderPath},
      {"name", name},
      {"title", orNull(title)},
      {"moviePath", moviePath},
      {"sidecarPath", orNull(sidecarPath)},
      {"modifiedAt", iso8601(modifiedAt)},
      {"sizeBytes", sizeBytes},
      {"durationMs", orNull(durationMs)},
      {"eventCount", orNull(eventCount)},
      {"interrupted", interrupted},
      {"playable", playable},
      {"hasScript", hasScript},
  };
}

bool RecordingsLibrary::hasMovieIndex(const fs::path& movie) {
  int fd = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }  // a failure to close changes nothing here
  } closer{fd};
  // Non-blocking open: a named pipe in place of the movie must not hang the listing.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 8) return false;
  const auto length = static_cast<std::uint64_t>(st.st_size);

  std::uint64_t offset = 0;
  for (;;) {
    std::array<unsigned char, 16> head{};
    ssize_t got = ::pread(fd, head.data(), head.size(), static_cast<off_t>(offset));
    if (got < 8) return false;
    if (head[4] == 'm' && head[5] == 'o' && head[6] == 'o' && head[7] == 'v') return true;
    std::uint64_t size = bigEndian(head.data(), 4);
    if (size == 1) {  // the 64-bit form: the real size follows the type
      if (got < 16) return false;
      size = bigEndian(head.data() + 8, 8);
    } else if (size == 0) {  // runs to the end of the file: nothing follows it
      return false;
    }
    if (size < 8) return false;
    if (size > std::numeric_limits<std::uint64_t>::max() - offset) return false;
    offset += size;
    if (offset > length || length - offset < 8) return false;
  }
}

std::optional<RecordingsLibrary::Summary> RecordingsLibrary::summarize(const fs::path& folder) {
  Summary s;
  fs::path movie = folder / movieFileName;
  if (existsAt(movie)) {
    s.interrupted = false;
  } else {
    movie = folder / partFileName;
    if (!existsAt(movie)) return std::nullopt;
    s.interrupted = true;
  }

  const fs::path sidecar = folder / sidecarFileName;
  if (auto bytes = readWhole(sidecar)) {
    if (auto document = SidecarJson::decode(*bytes)) {
      s.sidecarPath = sidecar.string();
      s.durationMs = document->media.durationMs;
      s.eventCount = static_cast<std::int64_t>(document->events.size());
    } else {
      log::warning(log::domain::library, "The recording in %s is listed without its sidecar: %s",
                   folder.c_str(), document.error().localizedDescription().c_str());
    }
  }

  struct stat st {};
  if (::stat(movie.c_str(), &st) == 0) {
    using namespace std::chrono;
    s.modifiedAt =
        Date(duration_cast<microseconds>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    s.sizeBytes = static_cast<std::int64_t>(st.st_size);
  }

  if (auto text = readWhole(folder / projectFileName)) {
    auto project = nlohmann::json::parse(*text, nullptr, false);
    if (!project.is_discarded() && project.is_object()) {
      auto title = project.find("title");
      if (title != project.end() && title->is_string()) s.title = title->get<std::string>();
    } else {
      log::warning(log::domain::library,
                   "The recording in %s is listed without a title: %s is not a JSON object", folder.c_str(),
                   projectFileName);
    }
  }

  s.folderPath = folder.string();
  s.name = folder.filename().string();
  s.moviePath = movie.string();
  s.playable = hasMovieIndex(movie);
  s.hasScript = existsAt(folder / scriptFileName);
  return s;
}

void RecordingsLibrary::sortNewestFirst(std::vector<Summary>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const Summary& a, const Summary& b) { return a.modifiedAt > b.modifiedAt; });
}

Result<std::vector<RecordingsLibrary::Summary>> RecordingsLibrary::list(const fs::path& root) {
  std::vector<Summary> summaries;
  if (!existsAt(root)) return summaries;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  auto failure = [&](const std::error_code& code) {
    return fail("The recordings folder " + root.string() + " cannot be read: " + code.message() + ".");
  };
  if (ec) return failure(ec);
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path folder = it->path();
    if (folder.filename().string().starts_with(".")) continue;  // hidden
    // The entry itself, not what a symbolic link points at.
    std::error_code flagError;
    auto status = it->symlink_status(flagError);
    if (flagError || !fs::is_directory(status)) continue;
    folders.push_back(folder);
  }
  if (ec) return failure(ec);

  // Decoding the sidecars is most of the cost and each folder stands alone: spread the
  // folders over a few workers, keeping each result in its folder's listing position.
  std::vector<std::optional<Summary>> found(folders.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < folders.size();) found[i] = summarize(folders[i]);
  };
  const std::size_t workers =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, folders.size() / 8 + 1});
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running (and this one) do the rest
    }
  }
  work();
  for (auto& t : threads) t.join();
  for (auto& summary : found)
    if (summary) summaries.push_back(std::move(*summary));
  sortNewestFirst(summaries);
  return summaries;
}

std::optional<fs::path> RecordingsLibrary::validatedURL(const std::string& path, const fs::path& root) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  const std::string candidate = standardised(path);
  const std::string rootPath = standardised(root);
  if (candidate.empty() || rootPath.empty() || !isWithin(candidate, rootPath)) return std::nullopt;
  if (candidate != rootPath) {
    // What is acted on is the last component itself; the folders leading to it must really
    // be inside the root, not somewhere a symbolic link inside it points to.
    const std::string parent = withoutTrailingSeparator(fs::path(candidate).parent_path().string());
    const std::string realRoot = resolved(rootPath), realParent = resolved(parent);
    if (realRoot.empty() || realParent.empty() || !isWithin(realParent, realRoot)) return std::nullopt;
  }
  return fs::path(candidate);
}

std::optional<fs::path> RecordingsLibrary::recordingFolder(const std::string& path, const fs::path& root) {
  const auto folder = validatedURL(path, root);
  const auto top = validatedURL(root.string(), root);
  if (!folder || !top || folder->parent_path() != *top) return std::nullopt;
  std::error_code ec;
  if (fs::symlink_status(*folder, ec).type() != fs::file_type::directory) return std::nullopt;
  return folder;
}

namespace {

// One path component as the editor names a recording or an export: not empty, not hidden
// (which also leaves out "." and ".."), no separator, as long as a file name may be.
bool isPlainName(const std::string& name) {
  constexpr std::size_t longestName = 255;
  return !name.empty() && name.size() <= longestName && name.front() != '.' &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace

std::optional<fs::path> RecordingsLibrary::exportedItem(const fs::path& root, const std::string& recording,
                                                        const std::string& item) {
  if (root.empty() || !isPlainName(recording) || !isPlainName(item)) return std::nullopt;
  const auto folder = recordingFolder((root / recording).string(), root);
  if (!folder) return std::nullopt;
  std::error_code ec;
  const auto exports = *folder / exportsFolderName;
  if (fs::symlink_status(exports, ec).type() != fs::file_type::directory) return std::nullopt;
  const auto path = exports / item;
  const auto type = fs::symlink_status(path, ec).type();
  if (type != fs::file_type::regular && type != fs::file_type::directory) return std::nullopt;
  return path;
}

nlohmann::json RecordingsLibrary::json(const std::vector<Summary>& summaries) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& summary : summaries) out.push_back(summary.json());
  return out;
}

}  // namespace quillory
