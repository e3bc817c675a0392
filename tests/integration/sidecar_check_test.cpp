// `quillory sidecar check` seen from outside: the real executable, real files, and a JSON
// parser reading what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SidecarCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate test processes apart; tests within one process reuse the name,
    // and TearDown removes the folder after each one.
    dir_ = fs::temp_directory_path() / ("quillory-sidecar-check-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The shell writes both streams into files in dir_, which are then read back; each run
  // overwrites them, so an Outcome holds only its own run's output.
  Outcome check(const fs::path& file) {
    std::string command = std::string("'") + QUILLORY_BINARY + "' sidecar check '" + file.string() + "' >'" +
                          (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
    int raw = std::system(command.c_str());
    // std::system returns a wait status, which WIFEXITED and WEXITSTATUS decode: an exit with code
    // 1 gives 1, and death by a signal gives -1.
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }

  fs::path dir_;
};

// Compact, keys in no order, an unknown key, a whole number where a double goes: what a
// script might write by hand.
constexpr const char* kHandWritten =
    R"({"schemaVersion":"0.3","recordingId":"r-1","createdAt":"2025-03-14T09:26:53.589Z",
"timebase":{"unit":"ms","startedAt":"2025-03-14T09:26:53.589Z"},"comment":"made by hand",
"recorder":{"version":"1","os":"Linux","name":"script"},
"displays":[{"isPrimary":true,"scaleFactor":1,"displayId":0,"bounds":{"y":0,"x":0,"width":1920,"height":1080}}],
"media":{"videoPath":"recording.mov","durationMs":5000,"width":1920,"height":1080,"fps":30,
"hasSystemAudio":false,"hasMicrophone":false},
"events":[{"type":"click","id":"evt-0001","t":1500,"button":"left","clickCount":1,"point":{"x":3,"y":4},
"element":null}]})";

// A file that cannot be opened gives an empty string, so a run whose output file is missing reads
// as having printed nothing.
TEST_F(SidecarCheck, ValidFileIsPrintedAsTheRecorderWritesIt) {
  Outcome run = check(write("valid.json", kHandWritten));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  auto printed = nlohmann::json::parse(run.out);
  EXPECT_FALSE(printed.contains("comment"));
  EXPECT_FALSE(printed["events"][0].contains("element"));
  EXPECT_EQ(printed["schemaVersion"], "0.3");
  EXPECT_TRUE(printed["events"][0]["t"].is_number_float());
  // Two spaces after a newline mark a top-level key, so this finds "createdAt" laid out on its own
  // indented line.
  EXPECT_NE(run.out.find("\n  \"createdAt\""), std::string::npos) << "pretty-printed, sorted";

  // Checking the printed text a second time must give back the same bytes.
  Outcome again = check(write("printed.json", run.out));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, run.out) << "the printed form is already the written form";
}

TEST_F(SidecarCheck, BrokenFileFailsNamingTheMember) {
  std::string broken = kHandWritten;
  // "\"clickCount\":1" is 14 characters: two quotes, ten letters, the colon and the digit.
  broken.replace(broken.find("\"clickCount\":1"), 14, "\"clickCount\":2.5");
  Outcome run = check(write("broken.json", broken));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("events[0].clickCount: expected a whole number"), std::string::npos) << run.err;

  // The first 100 characters stop inside the "timebase" object, so parsing fails before any member
  // is checked.
  run = check(write("truncated.json", std::string(kHandWritten).substr(0, 100)));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not valid JSON"), std::string::npos) << run.err;
}

TEST_F(SidecarCheck, MissingFileIsReportedAsUnreadable) {
  Outcome run = check(dir_ / "absent.json");
  // An unreadable file exits with 2, apart from the 1 that an invalid file gives.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("absent.json"), std::string::npos) << run.err;
}

}  // namespace
