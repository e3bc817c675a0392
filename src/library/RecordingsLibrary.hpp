#pragma once
// The recordings on disk: one summary per recording folder directly inside the recordings
// root, and the check that a path handed in by the editor page lies inside that root. No
// state: every call reads the disk afresh.
//
// Threads: every operation is synchronous and holds no shared state; any thread. The
// bridge calls them on the main thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.hpp"

namespace quillory {

class RecordingsLibrary {
 public:
  // Microseconds: nanosecond time points cannot reach the year 1.
  using Date = std::chrono::sys_time<std::chrono::microseconds>;

  static constexpr const char* movieFileName = "recording.mov";
  static constexpr const char* partFileName = "recording.mov.part";
  static constexpr const char* sidecarFileName = "recording.sidecar.json";
  static constexpr const char* projectFileName = "project.json";
  static constexpr const char* scriptFileName = "script.json";
  // The folder inside a recording folder where the editor writes what it exports.
  static constexpr const char* exportsFolderName = "Exports";

  // 0001-01-01T00:00:00Z: the date of a movie whose attributes cannot be read.
  static Date distantPast();

  struct Summary {
    std::string folderPath;
    std::string name;
    std::optional<std::string> title;
    std::string moviePath;
    // These three are all present (the sidecar was read and decoded) or all absent.
    std::optional<std::string> sidecarPath;
    Date modifiedAt = distantPast();
    std::int64_t sizeBytes = 0;
    std::optional<double> durationMs;
    std::optional<std::int64_t> eventCount;
    bool interrupted = false;  // only the ".part" file exists
    bool playable = false;     // the movie has a top-level "moov" atom
    bool hasScript = false;

    // The twelve keys, absent values as null; "modifiedAt" as "2024-05-17T09:41:07Z".
    nlohmann::json json() const;
    bool operator==(const Summary&) const = default;
  };

  // The summaries of the recording folders in `root`, newest first (a stable sort: equal
  // dates keep the directory's order). A missing root gives an empty list; the only
  // failure is a root that exists but cannot be listed. Problems of one folder never fail
  // the list: they leave values absent or skip the folder.
  static Result<std::vector<Summary>> list(const std::filesystem::path& root);
  // The summaries as the editor receives them: an array of their json(), in this order.
  static nlohmann::json json(const std::vector<Summary>& summaries);

  // The path, made absolute against the current directory and standardised (no "." or
  // ".." components, no trailing separator), when it is `root` itself or lies inside it;
  // nothing otherwise. A path whose folder is reached through a symbolic link leading out
  // of the root is outside.
  static std::optional<std::filesystem::path> validatedURL(const std::string& path,
                                                           const std::filesystem::path& root);
  // The validated path when it names a recording folder: a folder directly in `root`
  // (itself a folder, not a link to one); nothing for the root, for what lies deeper and
  // for anything else.
  static std::optional<std::filesystem::path> recordingFolder(const std::string& path,
                                                              const std::filesystem::path& root);

  // The file or folder called `item` in the Exports folder of the recording folder called
  // `recording` in `root`, when both are plain names (one path component, not hidden) and
  // it is there: a file or a folder, reached through no symbolic link. Nothing otherwise.
  static std::optional<std::filesystem::path> exportedItem(const std::filesystem::path& root,
                                                           const std::string& recording,
                                                           const std::string& item);

  // Whether the file holds a top-level "moov" atom (a finalised movie). Any failure to
  // open, size or read the file, and any malformed atom size, answers false.
  static bool hasMovieIndex(const std::filesystem::path& movie);

  // Newest first, stable. Separate from list() so the order can be checked with dates
  // the file system cannot be made to report (the distant past).
  static void sortNewestFirst(std::vector<Summary>& summaries);

  // "2024-05-17T09:41:07Z": UTC, whole seconds (truncated), the letter Z.
  static std::string iso8601(Date date);

 private:
  static std::optional<Summary> summarize(const std::filesystem::path& folder);
};

}  // namespace quillory
