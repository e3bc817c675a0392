// The settings file behind the controller's microphone choice, on a real file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/linux/SettingsFile.hpp"
#include "support/ProcessTree.hpp"

namespace quillory::lnx {
namespace {

namespace fs = std::filesystem;

// Parsing without exceptions turns bad content into a discarded value, which never equals an
// expected object.
nlohmann::json onDisk(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

TEST(SettingsFileTest, StoresRemovesAndKeepsOtherKeys) {
  testing::TempDir dir;
  // The Quillory directory does not exist yet, so the first setString must create it.
  const fs::path file = fs::path(dir.path) / "Quillory" / "settings.json";
  SettingsFile settings(file);
  EXPECT_EQ(settings.string("selectedMicrophoneID"), std::nullopt) << "no file yet";

  ASSERT_TRUE(settings.setString("selectedMicrophoneID", "alsa_input.usb"));
  ASSERT_TRUE(settings.setString("other", "kept"));
  EXPECT_EQ(settings.string("selectedMicrophoneID"), "alsa_input.usb");
  EXPECT_EQ(onDisk(file), (nlohmann::json{{"selectedMicrophoneID", "alsa_input.usb"}, {"other", "kept"}}));

  // Writing nullopt removes the key from the file and leaves the other keys in place.
  ASSERT_TRUE(settings.setString("selectedMicrophoneID", std::nullopt));
  EXPECT_EQ(settings.string("selectedMicrophoneID"), std::nullopt);
  EXPECT_EQ(onDisk(file), (nlohmann::json{{"other", "kept"}})) << "writing absent removes the key";
  // Exactly one entry, the settings file itself, so any temporary file used while writing is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1)
      << "no temporary files left";
}

TEST(SettingsFileTest, AnUnreadableFileReadsAsAbsentAndIsKeptAsideOnTheNextWrite) {
  testing::TempDir dir;
  const fs::path file = fs::path(dir.path) / "settings.json";
  // A truncated document, an array, and a number where a string belongs each read as absent.
  for (const char* bad : {"{\"selectedMicrophoneID\": ", "[1, 2]", "{\"selectedMicrophoneID\": 5}"}) {
    std::ofstream(file) << bad;
    SettingsFile settings(file);
    EXPECT_EQ(settings.string("selectedMicrophoneID"), std::nullopt) << bad;
  }
  // The next write moves the unreadable content aside to settings.json.unreadable before writing
  // the new settings.
  std::ofstream(file) << "not json";
  SettingsFile settings(file);
  ASSERT_TRUE(settings.setString("selectedMicrophoneID", "mic"));
  EXPECT_EQ(settings.string("selectedMicrophoneID"), "mic");
  std::ifstream aside(fs::path(dir.path) / "settings.json.unreadable");
  std::string kept((std::istreambuf_iterator<char>(aside)), {});
  EXPECT_EQ(kept, "not json");
}

TEST(SettingsFileTest, ALinkAtItsNameIsReplacedAndItsTargetNeverWritten) {
  testing::TempDir dir;
  const fs::path file = fs::path(dir.path) / "settings.json";
  // Covers a link to an existing file and a dangling link. In both cases the write replaces the
  // link itself with a regular file.
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    const fs::path target = fs::path(dir.path) / (dangling ? "nothing-here" : "someone-else's");
    if (!dangling) std::ofstream(target) << "not the settings";
    fs::remove(file);
    fs::create_symlink(target, file);
    ASSERT_TRUE(SettingsFile(file).setString("selectedMicrophoneID", "mic"));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(onDisk(file), (nlohmann::json{{"selectedMicrophoneID", "mic"}}));
    if (dangling) {
      // The write does not create the dangling link's target.
      EXPECT_FALSE(fs::exists(target));
    } else {
      std::ifstream in(target);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not the settings");
    }
  }
}

TEST(SettingsFileTest, LivesUnderTheXdgConfigHome) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The test session must set XDG_CONFIG_HOME, because the default location is derived from it.
  ASSERT_NE(config, nullptr) << "the virtual session sets it";
  EXPECT_EQ(SettingsFile::defaultLocation(), fs::path(config) / "Quillory" / "settings.json");
}

}  // namespace
}  // namespace quillory::lnx
