// Deleting a recording moves its folder to the freedesktop trash of the user's data folder,
// where the desktop's file manager can restore it. The data folder is one of the test's own,
// set before GLib first reads it (it keeps the first answer).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/GioTrash.hpp"

namespace quillory::lnx {
namespace {

namespace fs = std::filesystem;

const fs::path base = [] {
  char pattern[] = "/tmp/quillory-trash.XXXXXX";
  fs::path p = mkdtemp(pattern) ? fs::path(pattern) : fs::temp_directory_path() / "quillory-trash";
  ::setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
  return p;
}();

struct TrashTest : ::testing::Test {
  ~TrashTest() override { fs::remove_all(base); }
  GioTrash trash;
  fs::path trashFiles = base / "data" / "Trash" / "files";
};

TEST_F(TrashTest, AFolderWithItsFilesMovesToTheTrashAndCanBeRestoredFromThere) {
  const fs::path folder = base / "Videos" / "Quillory" / "Recording 2024-05-01 at 10.00.00";
  fs::create_directories(folder);
  std::ofstream(folder / "recording.mov") << "movie";
  std::ofstream(folder / "recording.sidecar.json") << "{}";

  auto moved = trash.moveToTrash(folder);
  ASSERT_TRUE(moved) << moved.error().localizedDescription();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(folder.parent_path())) << "only the folder itself goes";
  const fs::path inTrash = trashFiles / folder.filename();
  EXPECT_TRUE(fs::is_regular_file(inTrash / "recording.mov"));
  EXPECT_TRUE(fs::is_regular_file(inTrash / "recording.sidecar.json"));
  // What the file manager reads to put it back.
  std::ifstream info(base / "data" / "Trash" / "info" / (folder.filename().string() + ".trashinfo"));
  std::string text((std::istreambuf_iterator<char>(info)), {});
  EXPECT_NE(text.find("Path="), std::string::npos) << text;
}

TEST_F(TrashTest, AMissingFolderFailsWithAReasonAndTrashesNothing) {
  auto moved = trash.moveToTrash(base / "Videos" / "Quillory" / "Gone");
  ASSERT_FALSE(moved);
  EXPECT_FALSE(moved.error().localizedDescription().empty());
  EXPECT_TRUE(!fs::exists(trashFiles) || fs::is_empty(trashFiles));
}

}  // namespace
}  // namespace quillory::lnx
