// Sound in step with the picture: a window flashes white while a tone starts on the system
// audio and on the microphone at the same instant, `quillory record` records some twenty
// of them, and bench/sync/run-sync-bench finds each flash and each tone in the movie.
// The 10-minute measurement next to ffmpeg is the benchmark (bench/README.md); this short
// run holds the recorder to a bound a loaded two-core machine keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "support/RecordingChecks.hpp"

namespace quillory::testing {
namespace {

using nlohmann::json;

TEST(Sync, ToneAndFlashLieWithinAFrameOrTwoOnBothTracks) {
  const std::string command = std::string(QUILLORY_SOURCE_DIR) + "/bench/sync/run-sync-bench --build '" +
                              QUILLORY_BUILD_DIR + "' --tools quillory --seconds 45 2>&1";
  const std::string out = commandOutput(command);
  std::map<std::string, json> tracks;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("{")) {
      auto row = json::parse(line, nullptr, false);
      if (row.is_object()) tracks[row["track"]] = row;
    }
  ASSERT_EQ(tracks.size(), 2u) << out;
  for (const auto& [track, row] : tracks) {
    SCOPED_TRACE(track);
    EXPECT_GE(row["flashes"].get<int>(), 20) << out;
    ASSERT_GE(row["pairs"].get<int>(), 20) << out;
    // A frame is 17 ms. The picture is taken up to a frame after the flash and, on a busy
    // machine, a little later still; the sound's time stamps come from the sound server.
    // A tone a whole recorder's buffer away (50 ms and more) is the fault this catches.
    EXPECT_LT(std::abs(row["mean_ms"].get<double>()), 34.0) << row.dump();
    EXPECT_LT(row["sd_ms"].get<double>(), 20.0) << row.dump();
    EXPECT_LT(std::abs(row["drift_ms"].get<double>()), 25.0) << row.dump();
  }
}

}  // namespace
}  // namespace quillory::testing
