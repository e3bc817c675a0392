/*
 * Supplies recording tests with checks that mostly run shell tools through popen and parse what
 * ffprobe, ffmpeg, xwininfo, xprop and xdotool print, plus a direct walk over the top-level boxes
 * of an ISO media file. RecordProcess starts the binary's record command with standard output and
 * error sent to files in its own temporary directory, so out, err and result reread them at any
 * time. It caches the exit status once wait reaps the child, and its destructor kills an unreaped
 * child and removes the directory.
 */
#include "RecordingChecks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestWindows.hpp"

extern char** environ;

namespace quillory::testing {

using namespace std::chrono_literals;

std::string commandOutput(const std::string& command) {
  std::string out;
  // popen runs the command through the shell and captures standard output only, so callers needing
  // stderr add 2>&1; the exit status from pclose is ignored.
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<MovieBox> topLevelBoxes(const std::string& movie) {
  std::ifstream in(movie, std::ios::binary | std::ios::ate);
  std::vector<MovieBox> boxes;
  if (!in) return boxes;
  const auto fileSize = static_cast<std::uint64_t>(in.tellg());
  std::uint64_t offset = 0;
  while (offset + 8 <= fileSize) {
    unsigned char h[16];
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(h), 8)) break;
    // Each box starts with a 4-byte big-endian size and a 4-byte type: bytes 00 00 00 20 followed
    // by ftyp make a 32-byte ftyp box.
    std::uint64_t size = (std::uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    std::uint64_t header = 8;
    // A size of 1 means a 64-bit size follows the type, making the header 16 bytes.
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(h + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
      header = 16;
    }
    if (size == 0) size = fileSize - offset;  // to the end of the file
    // A size smaller than its own header or reaching past the file end stops the walk, keeping the
    // boxes already found; it also guarantees offset advances.
    if (size < header || size > fileSize - offset) break;
    boxes.push_back({std::string(reinterpret_cast<char*>(h + 4), 4), offset, size});
    offset += size;
  }
  return boxes;
}

bool hasTopLevelBox(const std::string& movie, const std::string& type) {
  auto boxes = topLevelBoxes(movie);
  return std::any_of(boxes.begin(), boxes.end(), [&](const MovieBox& b) { return b.type == type; });
}

int visibleWindowsNamed(const std::string& title) {
  // The ^ and $ anchors make the title match exact, and xdotool prints one window id per line, so
  // counting newlines counts windows; no match gives 0.
  auto out = commandOutput("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
  return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// A file that cannot be opened gives an empty string.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double wallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Accepts only the form YYYY-MM-DDTHH:MM:SS.fffZ, read as UTC by timegm; a missing fraction or Z
// gives NaN.
double isoMs(const std::string& iso) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms) != 7)
    return NAN;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(timegm(&tm)) * 1000 + ms;
}

namespace {
// Wraps s in single quotes for the shell, writing each quote as '\'' so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

RecordProcess::RecordProcess(const std::string& binary, const std::vector<std::string>& args,
                             const std::string& recordings) {
  char tmpl[] = "/tmp/quillory-record-XXXXXX";
  dir_ = mkdtemp(tmpl);
  std::vector<std::string> argv{binary, "record"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // Any inherited QUILLORY_RECORDINGS_DIR is dropped so the child sees only the one given here.
  std::string envRec = "QUILLORY_RECORDINGS_DIR=" + recordings;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (!std::string(*e).starts_with("QUILLORY_RECORDINGS_DIR=")) env.push_back(*e);
  env.push_back(envRec.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both files are opened and truncated in the child, so out and err later read everything it
  // wrote.
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // argv[0] is used as the path with no PATH search; a failed spawn leaves pid_ at -1 and wait
  // then returns none.
  if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// EXPECT failures do not end the test, so this still returns a null json when no result came.
nlohmann::json finishedRecording(RecordProcess& p, std::chrono::milliseconds timeout) {
  auto status = p.wait(timeout);
  EXPECT_EQ(status, 0) << p.err();
  auto r = p.result();
  EXPECT_TRUE(r) << "stdout: " << p.out() << "\nstderr: " << p.err();
  return r ? *r : nlohmann::json();
}

RecordProcess::~RecordProcess() {
  // status_ is set only when wait reaps the child, so a reaped pid is never killed.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool RecordProcess::waitUntilRecording(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // wait(0ms) checks once without blocking, so a child that ended early fails at once rather
    // than after the whole timeout.
    if (err().find("Recording into") != std::string::npos) return true;
    if (wait(0ms)) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void RecordProcess::signal(int sig) {
  // Only an unreaped child is signalled, since a reaped pid may already name another process.
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::optional<int> RecordProcess::wait(std::chrono::milliseconds timeout) {
  // A cached status is returned again; with no child status_ is empty, and so is the result.
  if (status_ || pid_ <= 0) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      // A child ended by SIGTERM gives 128 + 15 = 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::string RecordProcess::out() const { return fileText(dir_ + "/out"); }
std::string RecordProcess::err() const { return fileText(dir_ + "/err"); }

std::optional<nlohmann::json> RecordProcess::result() const {
  // Parsing without exceptions marks bad text as discarded; empty output or a non-object such as a
  // bare number gives none.
  auto j = nlohmann::json::parse(out(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

nlohmann::json probe(const std::string& movie) {
  auto text =
      commandOutput("ffprobe -v error -print_format json -show_streams -show_format " + quoted(movie));
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

double maxVolumeDb(const std::string& movie, int audioTrack) {
  auto text = commandOutput("ffmpeg -nostats -hide_banner -i " + quoted(movie) +
                            " -map 0:a:" + std::to_string(audioTrack) + " -af volumedetect -f null - 2>&1");
  // volumedetect writes "max_volume: -3.2 dB" to stderr, captured by 2>&1; strtod skips the space
  // after the 11-character key. No such line gives minus infinity.
  auto at = text.find("max_volume:");
  if (at == std::string::npos) return -INFINITY;
  return std::strtod(text.c_str() + at + 11, nullptr);
}

std::vector<std::uint8_t> frameRGB(const std::string& movie, double seconds, int width, int height) {
  char ss[32];
  std::snprintf(ss, sizeof ss, "%.3f", seconds);
  auto bytes = commandOutput(std::string("ffmpeg -v error -ss ") + ss + " -i " + quoted(movie) +
                             " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  // Only an exact frame is kept: 640 by 360 needs 691200 bytes, and anything else, such as a
  // failed decode or a different size, gives an empty vector.
  if (bytes.size() != static_cast<std::size_t>(width) * height * 3) return {};
  return {bytes.begin(), bytes.end()};
}

std::uint32_t rgbAt(const std::vector<std::uint8_t>& rgb, int width, int x, int y) {
  // x and y must lie inside the frame, as nothing is checked; bytes 12 34 56 hex give 0x123456.
  const auto* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  // Each channel is compared alone: 0x102030 and 0x132030 with tolerance 2 fail on red, which
  // differs by 3.
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

std::optional<FrameRect> windowFrame(unsigned long xid) {
  auto info = commandOutput("xwininfo -id " + std::to_string(xid));
  auto number = [&](const char* key) -> std::optional<int> {
    auto at = info.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(info.c_str() + at + std::strlen(key));
  };
  auto x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:");
  auto w = number("Width:"), h = number("Height:");
  if (!x || !y || !w || !h) return std::nullopt;
  // xwininfo gives the client area; _NET_FRAME_EXTENTS adds decorations as left, right, top and
  // bottom, all 0 when xprop shows none.
  int l = 0, r = 0, t = 0, b = 0;
  auto extents = commandOutput("xprop -id " + std::to_string(xid) + " _NET_FRAME_EXTENTS");
  auto eq = extents.find('=');
  if (eq != std::string::npos) std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &l, &r, &t, &b);
  // With X 100, Y 80, 800 by 600 and extents 2, 2, 30, 2, the values are 98, 50, 804 and 632.
  return FrameRect{*x - l, *y - t, *w + l + r, *h + t + b};
}

void playTone(const std::string& sink, int channels, int hz, int seconds) {
  std::string cmd = "sox -q -n -r 48000 -c " + std::to_string(channels) + " -b 16 -e signed -t raw - synth " +
                    std::to_string(seconds) + " sine " + std::to_string(hz) +
                    " vol 0.4 2>/dev/null | pacat --playback --device=" + sink +
                    " --raw --format=s16le --rate=48000 --channels=" + std::to_string(channels) + " &";
  // The trailing & makes system return at once while the tone plays for the given seconds.
  std::system(cmd.c_str());
}

}  // namespace quillory::testing
