// New files beside what another process planted at their names, on the real file system
// of a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>

#include "fakes/TempFolderTest.hpp"
#include "platform/NewFiles.hpp"

namespace quillory::files {
namespace {

namespace fs = std::filesystem;

// Adds to the temporary-folder fixture a way to see exactly which names a folder holds, dot-files
// included.
class NewFiles : public fakes::TempFolderTest {
 protected:
  std::set<std::string> names(const fs::path& dir) const {
    std::set<std::string> out;
    // Lists only the folder's own entries, not those of subfolders. A set makes the order in which
    // entries are listed irrelevant, and temporary names such as ".f.new" show up too.
    for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(NewFiles, AMoveNeverReplacesAFile) {
  std::ofstream(root / "a.part") << "new";
  // A move onto a free name succeeds, and the source name is gone afterwards.
  ASSERT_TRUE(moveWithoutReplacing(root / "a.part", root / "a"));
  EXPECT_EQ(text(root / "a"), "new");
  EXPECT_FALSE(fs::exists(root / "a.part"));

  std::ofstream(root / "b.part") << "new";
  std::ofstream(root / "b") << "old";
  auto refused = moveWithoutReplacing(root / "b.part", root / "b");
  ASSERT_FALSE(refused);
  // The message names both files by file name only, followed by the system's text for the error.
  EXPECT_EQ(refused.error().localizedDescription(), "Could not move b.part to b: File exists");
  EXPECT_EQ(text(root / "b"), "old");
  EXPECT_EQ(text(root / "b.part"), "new");
}

// Each link points out of the folder, at a file of someone else's or at a name where
// nothing is yet: whatever the write does, that target stays as it was.
TEST_F(NewFiles, ALinkPlantedAtTheNameOrTheTemporaryNameIsNeverWrittenThrough) {
  using Write = std::function<Result<void>(const fs::path&, std::string_view)>;
  // Wrapping both writers in one std::function type lets one table run over both.
  const Write writeNew = [](auto& p, auto b) { return writeNewFile(p, b); };
  const Write replace = [](auto& p, auto b) { return replaceFile(p, b); };
  // linkName chooses whether the link sits at the final name or at the temporary name. dangling
  // means the link's target is never created. left is the exact set of names the case's folder
  // must hold afterwards.
  struct Case {
    const char* name;
    const char* linkName;
    bool dangling;
    Write write;
    std::string error;  // prefix; empty: the file is written
    std::set<std::string> left;
  };
  // From the table: writeNewFile refuses a final name that any link holds, even a dangling one,
  // but steps around a link at the temporary name. replaceFile puts a plain file in place of a
  // link at the final name.
  const std::vector<Case> cases{
      {"new file, link at its name", "f", false, writeNew, "Could not write", {"f"}},
      {"new file, dangling link at its name", "f", true, writeNew, "Could not write", {"f"}},
      {"new file, link at the temporary name", ".f.new", false, writeNew, "", {"f", ".f.new"}},
      {"new file, dangling link at the temporary name", ".f.new", true, writeNew, "", {"f", ".f.new"}},
      {"replaced file, link at its name", "f", false, replace, "", {"f"}},
      {"replaced file, dangling link at its name", "f", true, replace, "", {"f"}},
      {"replaced file, link at the temporary name", ".f.new", false, replace, "", {"f", ".f.new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = root / c.name;
    // The target lies outside the case's folder, so names(dir) shows only what the write left
    // behind.
    const auto target = root / (std::string(c.name) + ".target");
    fs::create_directory(dir);
    if (!c.dangling) std::ofstream(target) << "someone else's";
    // Creates dir/linkName as a link pointing at target.
    fs::create_symlink(target, dir / c.linkName);

    auto written = c.write(dir / "f", "mine");
    if (c.error.empty()) {
      ASSERT_TRUE(written) << written.error().localizedDescription();
      // f is no longer a link, so the link was replaced rather than written through.
      EXPECT_FALSE(fs::is_symlink(dir / "f"));
      EXPECT_EQ(text(dir / "f"), "mine");
    } else {
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().localizedDescription().starts_with(c.error))
          << written.error().localizedDescription();
      EXPECT_TRUE(fs::is_symlink(dir / "f")) << "what was there stays";
    }
    EXPECT_EQ(names(dir), c.left) << "no temporary file stays behind";
    if (c.dangling)
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    else
      EXPECT_EQ(text(target), "someone else's");
  }
}

TEST_F(NewFiles, TakenTemporaryNamesAreSkippedAndAMissingFolderIsAnError) {
  for (int n = 1; n <= 3; ++n)
    std::ofstream(root / (n == 1 ? ".f.new" : ".f.new-" + std::to_string(n))) << "someone else's";
  ASSERT_TRUE(writeNewFile(root / "f", "mine"));
  EXPECT_EQ(text(root / "f"), "mine");
  EXPECT_EQ(text(root / ".f.new"), "someone else's");

  auto missing = replaceFile(root / "gone" / "f", "mine");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "Could not write " + (root / "gone" / "f").string() + ": No such file or directory.");
}

TEST_F(NewFiles, OpenNewRefusesAnythingAtTheName) {
  std::ofstream(root / "file") << "x";
  fs::create_symlink(root / "file", root / "link");
  fs::create_symlink(root / "nowhere", root / "dangling");
  for (const char* name : {"file", "link", "dangling"}) {
    SCOPED_TRACE(name);
    // Clearing errno first means a leftover EEXIST cannot make the check pass.
    errno = 0;
    EXPECT_EQ(openNew(root / name), -1);
    EXPECT_EQ(errno, EEXIST);
  }
  // Refusing the dangling link did not create its target.
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  int fd = openNew(root / "fresh", O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Masking with perms::all drops the set-ID and sticky bits, leaving the 0600 asked for.
  EXPECT_EQ(fs::status(root / "fresh").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace quillory::files
