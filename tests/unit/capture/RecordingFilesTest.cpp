// The files of a recording folder, on the real file system of a temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "capture/RecordingFiles.hpp"
#include "fakes/CapturedLog.hpp"
#include "fakes/TempFolderTest.hpp"

namespace quillory::capture {
namespace {

namespace fs = std::filesystem;

using RecordingFiles = fakes::TempFolderTest;

// makeOwnFolder never reuses an existing name, whether a folder or a plain file holds it.
// Numbering starts at 2 after the bare name, and the lowest free number wins, so a gap such as a
// missing "Recording 2" is filled before going higher.
TEST_F(RecordingFiles, AFolderIsNeverOneThatExists) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // "d:" folders, "f:" files
    std::string expected;
  };
  const std::vector<Case> cases{
      {"free", {}, "Recording"},
      {"taken", {"d:Recording"}, "Recording 2"},
      {"taken twice", {"d:Recording", "d:Recording 2"}, "Recording 3"},
      {"a file with the name", {"f:Recording"}, "Recording 2"},
      {"a gap is used", {"d:Recording", "d:Recording 3"}, "Recording 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own base, named after the case, so names taken in one case cannot affect
    // the next.
    auto base = root / c.name / "Quillory";  // missing: created on the way
    fs::create_directories(base);
    for (const auto& t : c.taken) {
      // The two-character prefix picks a directory or a file, and substr(2) strips it to leave the
      // bare name.
      if (t.starts_with("d:"))
        fs::create_directory(base / t.substr(2));
      else
        std::ofstream(base / t.substr(2)) << "x";
    }
    auto made = makeOwnFolder(base, "Recording");
    ASSERT_TRUE(made) << made.error().localizedDescription();
    EXPECT_EQ(*made, base / c.expected);
    EXPECT_TRUE(fs::is_directory(*made));
    // The returned folder must be new and empty, not an existing one reused.
    EXPECT_TRUE(fs::is_empty(*made));
  }
  // When nothing is taken, even under parents that do not exist yet, the plain name comes back
  // without a number.
  auto missingRoot = makeOwnFolder(root / "new" / "root", "Recording");
  ASSERT_TRUE(missingRoot);
  EXPECT_EQ(*missingRoot, root / "new" / "root" / "Recording");
}

// removeCreated deletes only the listed paths, then removes the folder only if that leaves it
// empty. So "mine" disappears, while "shared" keeps the unlisted movie.
TEST_F(RecordingFiles, RemovingTakesOnlyTheGivenFilesAndAnEmptyFolder) {
  fakes::CapturedLog log;
  fs::create_directory(root / "mine");
  fs::create_directory(root / "shared");
  for (auto dir : {"mine", "shared"}) std::ofstream(root / dir / "recording.mov.part") << "x";
  std::ofstream(root / "shared" / "recording.mov") << "someone else's";
  removeCreated(root / "mine", {root / "mine" / "recording.mov.part"});
  // The listed "never.made" does not exist, yet it adds no warning, as the empty warning list
  // below shows.
  removeCreated(root / "shared", {root / "shared" / "recording.mov.part", root / "shared" / "never.made"});
  EXPECT_FALSE(fs::exists(root / "mine"));
  EXPECT_EQ(text(root / "shared" / "recording.mov"), "someone else's");
  EXPECT_FALSE(fs::exists(root / "shared" / "recording.mov.part"));
  EXPECT_EQ(log.warnings(log::domain::capture), std::vector<std::string>{})
      << "a folder left in use is no failure";
}

TEST_F(RecordingFiles, WhatCannotBeCleanedUpOrHeldBackIsLogged) {
  fakes::CapturedLog log;
  // The listed path is a non-empty directory, so removing it fails with "Directory not empty" and
  // the failure is logged instead of thrown.
  fs::create_directories(root / "mine" / "recording.mov" / "inside");
  removeCreated(root / "mine", {root / "mine" / "recording.mov"});
  EXPECT_TRUE(fs::exists(root / "mine" / "recording.mov"));
  // Holding back space in a folder that does not exist fails and is logged as well. This warning
  // comes after the removal one.
  auto reserve = SpaceReserve::make(root / "gone", 1024);
  EXPECT_EQ(log.warnings(log::domain::capture),
            (std::vector<std::string>{
                "Could not remove " + (root / "mine" / "recording.mov").string() + ": Directory not empty",
                "No space is held back for the sidecar in " + (root / "gone").string() +
                    ": No such file or directory"}));
}

}  // namespace
}  // namespace quillory::capture
