/*
 * Exercises the recordings library against real temporary folders: the scan for a movie index over
 * top-level atoms, the listing of recording folders, their JSON summaries, title reading,
 * ordering, and path validation. The TempRoot fixture gives each test its own base folder, named
 * by process id and test name, with the recordings root two levels below it, and removes the base
 * afterwards. Helpers build atom byte strings, recording folders and encoded sidecars for the
 * tests to lay out. Named pipes and sparse files are put where the library reads, so the tests
 * also check that a listing neither blocks nor reads an oversized file whole.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/CapturedLog.hpp"
#include "library/RecordingsLibrary.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using Library = RecordingsLibrary;
using namespace std::string_literals;

// Atoms as a movie writer lays them out: a 32-bit big-endian size, a type, the payload.
std::string atom(std::uint32_t size, const char* type, std::size_t payload = 0) {
  std::string a;
  // The size is written most significant byte first: atom(20, ...) starts with the bytes 00 00 00
  // 14, then the four type letters.
  for (int shift = 24; shift >= 0; shift -= 8) a.push_back(static_cast<char>((size >> shift) & 0xFF));
  a.append(type, 4);
  // The payload length is independent of the size field, so a header can claim more or fewer bytes
  // than actually follow it, as the truncated and size-below-8 cases need.
  a.append(payload, '\0');
  return a;
}
// The 64-bit form: size field 1, the real size after the type.
std::string wideAtom(std::uint64_t size, const char* type, std::size_t payload = 0) {
  // Size field 1 means the real size follows the type as eight bytes and counts the whole 16-byte
  // header plus payload: wideAtom(40, "mdat", 24) is 16 + 24 = 40 bytes.
  std::string a = atom(1, type);
  for (int shift = 56; shift >= 0; shift -= 8) a.push_back(static_cast<char>((size >> shift) & 0xFF));
  a.append(payload, '\0');
  return a;
}
// Well-formed atoms whose sizes match their bytes: ftyp is 8 + 12 = 20, wide is a bare 8-byte
// header, and moov is 8 + 8 = 16.
const std::string ftyp = atom(20, "ftyp", 12);
const std::string wide = atom(8, "wide");
const std::string moov = atom(16, "moov", 8);

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests apart, and remove_all
    // clears anything left by an earlier run.
    base = fs::temp_directory_path() / ("quillory-library-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    root = base / "Videos" / "Quillory";
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(base); }

  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps the embedded zero bytes of atom strings, and opening the stream truncates
    // any earlier content at that path.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A folder with a finished (or only a partial) movie.
  fs::path recording(const std::string& name, const std::string& movieBytes, bool finished = true) {
    fs::path folder = root / name;
    // The folder holds only the movie, under the finished name or the part name, so each test adds
    // the other files it needs.
    write(folder / (finished ? Library::movieFileName : Library::partFileName), movieBytes);
    return folder;
  }
  std::vector<Library::Summary> listed() {
    // A failed listing is recorded as a test failure and read as an empty list, so the rest of the
    // test can still run.
    auto list = Library::list(root);
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<Library::Summary>{};
  }
  // Builds a minimal sidecar with `events` clicks 10 ms apart, for checking eventCount and
  // durationMs in summaries; an encoding failure fails the test and yields an empty text.
  static std::string sidecarWithEvents(int events, double durationMs) {
    SidecarDocument doc;
    doc.recordingId = "r";
    doc.createdAt = "2025-01-01T00:00:00.000Z";
    doc.media.videoPath = "recording.mov";
    doc.media.durationMs = durationMs;
    for (int i = 0; i < events; ++i) {
      ClickEvent click;
      click.id = "e" + std::to_string(i);
      click.t = i * 10.0;
      doc.events.push_back(click);
    }
    auto text = SidecarJson::encode(doc);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
  }

  fs::path base, root;
};

TEST_F(TempRoot, MovieIndexScanWalksTopLevelAtoms) {
  struct Case {
    const char* what;
    std::string bytes;
    bool playable;
  };
  // Close enough to the 64-bit maximum that adding it to the atom's offset wraps around.
  const std::uint64_t huge = 0xFFFFFFFFFFFFFFF0ull;
  // Playable means a moov atom is reached by walking atom sizes from the start of the file. A size
  // of 0 is expected to make the file unplayable even with moov after it, and any size under 8, a
  // 64-bit size cut short, or a header claiming more bytes than remain must also give false.
  const Case cases[] = {
      {"ftyp, wide, mdat then moov", ftyp + wide + atom(24, "mdat", 16) + moov, true},
      {"moov first", moov + atom(8, "free"), true},
      {"moov header ends the file", ftyp + atom(8, "moov"), true},
      {"mdat of size 0 runs to the end", ftyp + atom(0, "mdat", 16) + moov, false},
      {"64-bit mdat walked past", ftyp + wideAtom(40, "mdat", 24) + moov, true},
      {"64-bit size that overflows", ftyp + wideAtom(huge, "mdat", 24) + moov, false},
      {"64-bit size field cut short", ftyp + atom(1, "mdat") + "\0\0\0\0"s, false},
      {"size below 8", ftyp + atom(4, "junk") + moov, false},
      {"truncated: mdat claims more than the file", ftyp + atom(4096, "mdat", 100) + moov, false},
      {"no moov at all", ftyp + wide + atom(24, "mdat", 16), false},
      {"shorter than one atom header", "\0\0\0\x08moo"s, false},
      {"empty file", "", false},
  };
  // Every case reuses one path; each write replaces the previous bytes entirely.
  for (const auto& c : cases) {
    fs::path file = root / "movie.mov";
    write(file, c.bytes);
    EXPECT_EQ(Library::hasMovieIndex(file), c.playable) << c.what;
  }
  EXPECT_FALSE(Library::hasMovieIndex(root / "missing.mov"));
  EXPECT_FALSE(Library::hasMovieIndex(root));  // a folder reads nothing
  // A FIFO with no writer would block a plain open for reading, so the scan must answer false
  // instead of waiting.
  ASSERT_EQ(mkfifo((root / "pipe.mov").c_str(), 0600), 0);
  EXPECT_FALSE(Library::hasMovieIndex(root / "pipe.mov"));  // and a pipe does not hang
}

TEST_F(TempRoot, OnlyFoldersWithAMovieAreListedAndOddFilesNeverHang) {
  // A root that does not exist yet lists as empty rather than failing; the dereference relies on
  // that.
  EXPECT_TRUE(Library::list(base / "nowhere")->empty());  // no root yet: not an error
  write(root / "notes.txt", "plain file");
  // A hidden folder is skipped even though it holds a movie, and neither an empty folder nor one
  // with only a sidecar counts as a recording.
  write(root / ".hidden" / Library::movieFileName, moov);
  fs::create_directories(root / "Empty");
  write(root / "Only sidecar" / Library::sidecarFileName, sidecarWithEvents(1, 10));
  // A link to a recording elsewhere is not a recording folder of this root.
  fs::path elsewhere = base / "elsewhere";
  write(elsewhere / Library::movieFileName, moov);
  // The symlinked folder holds a movie but lies outside the root, and the expectation below says
  // it must not be listed.
  fs::create_directory_symlink(elsewhere, root / "Linked");
  EXPECT_TRUE(listed().empty());
  // Named pipes in place of the files must not hang the listing.
  fs::create_directories(root / "Piped");
  // Pipes replace the movie, sidecar and project files; the folder is still listed because a movie
  // entry exists, but nothing is read from any of them.
  ASSERT_EQ(mkfifo((root / "Piped" / Library::movieFileName).c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root / "Piped" / Library::sidecarFileName).c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root / "Piped" / Library::projectFileName).c_str(), 0600), 0);
  auto piped = listed();
  ASSERT_EQ(piped.size(), 1u);
  EXPECT_FALSE(piped[0].playable);
  EXPECT_FALSE(piped[0].sidecarPath);
  EXPECT_FALSE(piped[0].title);
}

TEST_F(TempRoot, ARootThatCannotBeListedFails) {
  // Replacing the root with a plain file makes iteration fail, and the error text must name the
  // root path.
  fs::remove_all(root);
  write(root, "not a folder");
  auto list = Library::list(root);
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().localizedDescription().find(root.string()), std::string::npos);
}

TEST_F(TempRoot, FinishedMovieWinsOverThePartFile) {
  // Both the finished movie and a part file exist, and the summary must point at the finished one
  // without flagging an interruption.
  fs::path folder = recording("Recording 1", ftyp + atom(24, "mdat", 16) + moov);
  write(folder / Library::partFileName, ftyp);
  write(folder / Library::sidecarFileName, sidecarWithEvents(3, 1234.5));
  write(folder / Library::scriptFileName, "{}");
  write(folder / Library::projectFileName, R"({"title": "Demo take"})");

  auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  const auto& s = list[0];
  EXPECT_EQ(s.folderPath, folder.string());
  EXPECT_EQ(s.name, "Recording 1");
  EXPECT_EQ(s.moviePath, (folder / "recording.mov").string());
  EXPECT_FALSE(s.interrupted);
  EXPECT_TRUE(s.playable);
  EXPECT_TRUE(s.hasScript);
  EXPECT_EQ(s.title, "Demo take");
  // sizeBytes is the size of the finished movie alone, not of the folder.
  EXPECT_EQ(s.sizeBytes, static_cast<std::int64_t>(fs::file_size(folder / "recording.mov")));
  EXPECT_EQ(s.sidecarPath, (folder / Library::sidecarFileName).string());
  EXPECT_EQ(s.durationMs, 1234.5);
  EXPECT_EQ(s.eventCount, 3);
}

TEST_F(TempRoot, APartFileAloneIsAnInterruptedRecording) {
  // An mdat of size 0 with no moov is what a write that never finished leaves, so this folder is
  // interrupted and unplayable.
  recording("Crashed", ftyp + atom(0, "mdat", 64), false);
  auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].interrupted);
  EXPECT_TRUE(list[0].moviePath.ends_with("recording.mov.part"));
  EXPECT_FALSE(list[0].playable);
  EXPECT_FALSE(list[0].hasScript);
  EXPECT_FALSE(list[0].title);
}

TEST_F(TempRoot, JsonFormHasTwelveKeysWithNullsForWhatIsAbsent) {
  fakes::CapturedLog log;
  // A sidecar that fails to decode still lets the recording be listed, with the sidecar-derived
  // keys null and one warning naming the folder and the first decode error.
  fs::path folder = recording("Broken sidecar", moov);
  write(folder / Library::sidecarFileName, R"({"schemaVersion": "0.0.0", "events": "many"})");
  using namespace std::chrono;
  // The movie's modification time gives modifiedAt; the extra 600 ms are dropped, so the JSON form
  // shows whole seconds.
  fs::last_write_time(folder / "recording.mov", fs::file_time_type::clock::from_sys(
                                                    sys_days(2024y / May / 17) + 9h + 41min + 7s + 600ms));
  auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  auto j = list[0].json();
  EXPECT_EQ(j.size(), 12u);
  for (const char* key : {"title", "sidecarPath", "durationMs", "eventCount"})
    EXPECT_TRUE(j.at(key).is_null()) << key;
  EXPECT_EQ(j.at("modifiedAt"), "2024-05-17T09:41:07Z");
  EXPECT_TRUE(j.at("sizeBytes").is_number_integer());
  EXPECT_EQ(j.at("interrupted"), false);
  EXPECT_EQ(j.at("playable"), true);
  EXPECT_EQ(j.at("hasScript"), false);
  EXPECT_EQ(j.at("name"), "Broken sidecar");
  EXPECT_EQ(
      log.warnings(log::domain::library),
      std::vector<std::string>{"The recording in " + folder.string() +
                               " is listed without its sidecar: recordingId: required member is missing"});

  // Present values are typed values, not texts.
  write(folder / Library::sidecarFileName, sidecarWithEvents(2, 500));
  // The rewritten sidecar now decodes, so eventCount comes out as an integer and durationMs as a
  // number.
  auto decoded = listed().at(0).json();
  EXPECT_TRUE(decoded.at("eventCount").is_number_integer());
  EXPECT_EQ(decoded.at("eventCount"), 2);
  EXPECT_EQ(decoded.at("durationMs"), 500.0);
}

TEST_F(TempRoot, TitleOnlyFromAnObjectWithATextTitle) {
  // Only a JSON object whose title member is a string yields a title; a number, a non-object,
  // null, malformed text and empty text all give none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"title": "Launch demo", "other": 1})", "Launch demo"},
      {R"({"title": 42})", std::nullopt},
      {R"(["title"])", std::nullopt},
      {R"({"title": null})", std::nullopt},
      {"{not json", std::nullopt},
      {"", std::nullopt},
  };
  fs::path folder = recording("Titled", moov);
  // The same folder is listed again after each rewrite of the project file.
  for (const auto& [text, title] : cases) {
    write(folder / Library::projectFileName, text);
    EXPECT_EQ(listed().at(0).title, title) << text;
  }
}

// Sparse files: no disk is spent, yet reading one whole would need 200 GB of memory.
TEST_F(TempRoot, FilesFarLargerThanTheRecorderWritesAreUnreadable) {
  fs::path folder = recording("Huge files", moov);
  for (const char* name : {Library::projectFileName, Library::sidecarFileName}) {
    write(folder / name, R"({"title": "Huge"})");
    // resize_file grows each file to 200 GiB without writing data, so both reads must refuse them
    // while the movie stays playable.
    fs::resize_file(folder / name, 200ull << 30);
  }
  auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].title);
  EXPECT_FALSE(list[0].sidecarPath);
  EXPECT_TRUE(list[0].playable);
}

TEST_F(TempRoot, NewestFirstAndEqualDatesInDirectoryOrder) {
  using namespace std::chrono;
  // The four times differ only in seconds, so B is newest and A, C and D tie.
  auto at = [](int second) {
    return fs::file_time_type::clock::from_sys(sys_days(2025y / March / 14) + 9h + seconds(second));
  };
  for (const char* name : {"A", "B", "C", "D"}) recording(name, moov);
  fs::last_write_time(root / "A" / "recording.mov", at(10));
  fs::last_write_time(root / "B" / "recording.mov", at(30));
  fs::last_write_time(root / "C" / "recording.mov", at(10));
  fs::last_write_time(root / "D" / "recording.mov", at(10));
  // The order of directory_iterator is unspecified, so the expected order of the ties is taken
  // from it; the sort must keep that order for equal dates.
  std::vector<std::string> sameDateOrder;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().filename() != "B") sameDateOrder.push_back(entry.path().filename());

  auto list = listed();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "B");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(list[i + 1].name, sameDateOrder[i]);
}

TEST(RecordingsLibraryOrder, UnreadableDatesSortLastAsTheDistantPast) {
  // unreadable has no modifiedAt and must sort after both dated summaries as the earliest possible
  // date; its JSON form shows that minimum date and a size of 0.
  Library::Summary unreadable, older, newer;
  unreadable.name = "unreadable";
  older.name = "older";
  older.modifiedAt = Library::Date(std::chrono::seconds(1'000));
  newer.name = "newer";
  newer.modifiedAt = Library::Date(std::chrono::seconds(2'000));
  std::vector<Library::Summary> list{unreadable, older, newer};
  Library::sortNewestFirst(list);
  EXPECT_EQ(list[0].name, "newer");
  EXPECT_EQ(list[1].name, "older");
  EXPECT_EQ(list[2].name, "unreadable");
  EXPECT_EQ(unreadable.json().at("modifiedAt"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(unreadable.json().at("sizeBytes"), 0);
}

TEST_F(TempRoot, PathValidationStandardisesAndStaysInsideTheRoot) {
  // QuilloryOld is a sibling whose name starts with the root folder's name, and escape is a
  // symlink leading out of the root.
  fs::create_directories(root / "Rec 1");
  fs::create_directories(base / "Videos" / "QuilloryOld" / "Rec 1");
  fs::create_directories(base / "outside" / "victim");
  fs::create_directory_symlink(base / "outside", root / "escape");
  const std::string r = root.string();
  const std::string videos = (base / "Videos").string();
  // Dots are folded and trailing slashes dropped, then only the root or paths below it pass. A
  // shared string prefix is not enough, ".." is folded as written before any link is looked at,
  // and a path through the escape link is judged by where the link leads.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {r + "/Rec 1", r + "/Rec 1"},
      {r + "/./Rec 1/../Rec 1/", r + "/Rec 1"},
      {r + "/../Quillory/Rec 1", r + "/Rec 1"},
      {r, r},
      {r + "/", r},
      {r + "/.", r},
      {r + "/..", std::nullopt},
      {r + "/Rec 1/../../QuilloryOld/Rec 1", std::nullopt},
      {videos + "/QuilloryOld/Rec 1", std::nullopt},  // a sibling whose name begins like the root's
      {videos + "/Quillory Old", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {r + "/escape", r + "/escape"},          // the link itself lies in the root
      {r + "/escape/victim", std::nullopt},    // what it leads to does not
      {r + "/escape/../Rec 1", r + "/Rec 1"},  // ".." is taken as written, not through the link
  };
  for (const auto& [path, expected] : cases) {
    auto got = Library::validatedURL(path, root);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, expected) << path;
  }

  // Relative paths count from the current directory.
  auto previous = fs::current_path();
  // Relative paths resolve against the current directory, which is changed here and restored at
  // the end.
  fs::current_path(base / "Videos");
  EXPECT_EQ(Library::validatedURL("Quillory/Rec 1", root), root / "Rec 1");
  EXPECT_EQ(Library::validatedURL("./Quillory/../Quillory", root), root);
  EXPECT_EQ(Library::validatedURL("QuilloryOld/Rec 1", root), std::nullopt);
  fs::current_path(root / "Rec 1");
  // From root/Rec 1, ".." is the root itself, while "../.." leaves it.
  EXPECT_EQ(Library::validatedURL("..", root), root);
  EXPECT_EQ(Library::validatedURL("../..", root), std::nullopt);
  fs::current_path(previous);
}

}  // namespace
}  // namespace quillory
