// The recording folders of tests/fixtures/recording-folders.json, which the editor's server
// reads in its own tests: both readers of a recordings folder give the same summaries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "library/RecordingsLibrary.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The macro gives the source tree, from which the fixture table and fuzz corpus files are read.
const fs::path kSource = QUILLORY_SOURCE_DIR;

// Writes the low `bytes` bytes of value, most significant first: (20, 4) gives 00 00 00 14.
std::string bigEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

// Each table atom is [type, payload length] with an optional third item: "wide" selects the 64-bit
// form, and a number is written as the 32-bit size in place of the true one, so fixtures can
// describe bad sizes. For ["mdat", 24, "wide"] the header holds size 1, the type, then 40 as eight
// bytes.
std::string movieBytes(const json& atoms) {
  std::string out;
  for (const auto& atom : atoms) {
    const auto payload = atom[1].get<std::size_t>();
    const bool wide = atom.size() > 2 && atom[2] == "wide";
    const std::uint64_t size = (wide ? 16 : 8) + payload;
    out += bigEndian(wide ? 1 : atom.size() > 2 ? atom[2].get<std::uint64_t>() : size, 4);
    out += atom[0].get<std::string>();
    if (wide) out += bigEndian(size, 8);
    out.append(payload, '\0');
  }
  return out;
}

// A fixture file is literal text, an atom list, a corpus file name, or else hex pairs, tried in
// that order; an odd trailing hex digit is ignored.
std::string fileBytes(const json& fixture) {
  if (fixture.contains("text")) return fixture["text"];
  if (fixture.contains("atoms")) return movieBytes(fixture["atoms"]);
  if (fixture.contains("corpus")) {
    std::ifstream in(kSource / "tests/fuzz/corpus" / fixture["corpus"].get<std::string>(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string hex = fixture.at("hex"), out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The entry of one case in `root`.
void makeEntry(const fs::path& root, const json& c) {
  const fs::path entry = root / c["entry"].get<std::string>();
  // A null files member makes the entry a plain file instead of a folder.
  if (c["files"].is_null()) {
    std::ofstream(entry) << "a plain file";
    return;
  }
  fs::create_directories(entry);
  using namespace std::chrono;
  const auto movieTime =
      fs::file_time_type::clock::from_sys(sys_days(2024y / May / 17) + 9h + 41min + 7s + 600ms);
  for (const auto& [name, fixture] : c["files"].items()) {
    if (fixture.contains("folder")) {
      fs::create_directories(entry / name);
    } else if (fixture.contains("link")) {
      fs::create_symlink(fixture["link"].get<std::string>(), entry / name);
    } else if (fixture.contains("pipe")) {
      // A failed assertion here returns from makeEntry only, and the listing below still runs.
      ASSERT_EQ(::mkfifo((entry / name).c_str(), 0600), 0);
    } else {
      std::ofstream(entry / name, std::ios::binary) << fileBytes(fixture);
    }
    // Every file whose name starts with recording.mov, the part file included, gets the same fixed
    // time, so modifiedAt can equal the table's text.
    if (name.starts_with("recording.mov")) fs::last_write_time(entry / name, movieTime);
  }
}

// The summary's JSON form with paths as names inside the folder, as the cases write them.
json comparable(const RecordingsLibrary::Summary& summary) {
  // folderPath and name depend on the temporary root and are checked separately, so they are
  // dropped here, and the movie and sidecar paths are cut to names inside the folder.
  json j = summary.json();
  const std::string folder = j["folderPath"].get<std::string>() + "/";
  for (const char* key : {"moviePath", "sidecarPath"})
    if (j[key].is_string() && j[key].get<std::string>().starts_with(folder))
      j[key] = j[key].get<std::string>().substr(folder.size());
  j.erase("folderPath");
  j.erase("name");
  return j;
}

TEST(SharedFolderCases, TheLibrarySummarisesEachFolderAsTheTableSays) {
  std::ifstream in(kSource / "tests/fixtures/recording-folders.json");
  const json table = json::parse(in);
  const fs::path base = fs::temp_directory_path() / ("quillory-shared-cases-" + std::to_string(getpid()));
  int index = 0;
  for (const auto& c : table["cases"]) {
    SCOPED_TRACE(c["about"].get<std::string>());
    // Each case gets its own numbered root, so entries never see one another.
    const fs::path root = base / std::to_string(index++);
    fs::create_directories(root);
    makeEntry(root, c);
    auto list = RecordingsLibrary::list(root);
    ASSERT_TRUE(list) << list.error().localizedDescription();
    // A null summary means the entry must not be listed at all.
    if (c["summary"].is_null()) {
      EXPECT_TRUE(list->empty());
      continue;
    }
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0).folderPath, (root / c["entry"].get<std::string>()).string());
    EXPECT_EQ(list->at(0).name, c["entry"]);
    EXPECT_EQ(comparable(list->at(0)), c["summary"]);
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace quillory
