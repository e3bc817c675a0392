#pragma once
// Looking at recordings from outside the code: `quillory record` as a child process,
// ffprobe and ffmpeg for the movie, a JSON parser for the sidecar, xprop/xwininfo for
// where windows really are.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillory::testing {

// Output of a shell command (stdout only); empty when it could not run.
std::string commandOutput(const std::string& command);
// How many visible windows have exactly this title, as xdotool sees them.
int visibleWindowsNamed(const std::string& title);
// A file's whole text; empty when unreadable.
std::string fileText(const std::string& path);
// Wall-clock milliseconds since the epoch.
double wallMs();
// Milliseconds since the epoch of an ISO 8601 UTC text "2025-03-14T09:26:53.589Z".
double isoMs(const std::string& iso);

// `BINARY record ARGS...` with stdout and stderr in files, recording into `recordings`.
class RecordProcess {
 public:
  RecordProcess(const std::string& binary, const std::vector<std::string>& args,
                const std::string& recordings);
  ~RecordProcess();  // SIGKILL and reap, if still running
  pid_t pid() const { return pid_; }
  // Waits until the recording runs ("Recording into" on stderr); false on timeout or exit.
  bool waitUntilRecording(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void signal(int sig);
  // Exit status (128 + signal when killed); none on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::string out() const;
  std::string err() const;
  // The printed result, when stdout holds one JSON object.
  std::optional<nlohmann::json> result() const;

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::optional<int> status_;
};

// Waits for a recording that ends by itself (exit status 0 expected) and returns its
// printed result; an empty object, with the test failed, when there is none.
nlohmann::json finishedRecording(RecordProcess& p,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A top-level box of a QuickTime file.
struct MovieBox {
  std::string type;
  std::uint64_t offset = 0, size = 0;
};
// The top-level boxes of a QuickTime file, in order, up to the first one that runs past
// its end.
std::vector<MovieBox> topLevelBoxes(const std::string& movie);
// Whether the file has a top-level box of this type.
bool hasTopLevelBox(const std::string& movie, const std::string& type);

// ffprobe's streams and format of a movie, as JSON (null when it fails).
nlohmann::json probe(const std::string& movie);
// The loudest sample of the n-th audio track in dBFS (-inf when silent or unreadable).
double maxVolumeDb(const std::string& movie, int audioTrack);
// The picture at `seconds` as packed RGB bytes (width × height × 3); empty on failure.
std::vector<std::uint8_t> frameRGB(const std::string& movie, double seconds, int width, int height);
// 0xRRGGBB of one pixel of such a picture.
std::uint32_t rgbAt(const std::vector<std::uint8_t>& rgb, int width, int x, int y);
// Whether two colours are within `tolerance` in every channel (H.264 shifts colours a bit).
bool near(std::uint32_t a, std::uint32_t b, int tolerance = 40);

// A window's frame (decorations included) in root coordinates, from xwininfo and
// _NET_FRAME_EXTENTS.
struct FrameRect {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<FrameRect> windowFrame(unsigned long xid);

// Plays a sine tone of `hz` for `seconds` into a PulseAudio sink, in the background.
void playTone(const std::string& sink, int channels, int hz, int seconds);

}  // namespace quillory::testing
