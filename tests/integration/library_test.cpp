// `quillory sources` and `quillory recordings` in a virtual session, checked from outside:
// other processes own the windows, the thumbnails and icons are decoded as the page would,
// and the recording comes from `quillory record`.
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/SettingsFile.hpp"
#include "platform/linux/image/LinuxImageCodec.hpp"
#include "platform/linux/x11/X11ShareableContent.hpp"
#include "platform/linux/x11/X11WindowImages.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Colours as 0xRRGGBB with no alpha byte; rgbOf masks pixels to the same 24 bits, so a pixel
// compares with these directly or through near.
constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kMagenta = 0xFF00FF,
                        kYellow = 0xFFFF00;

// Single quotes keep a temporary path that contains spaces as one word in the shell commands built
// below.
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// Standard base64 decoding with the + and / alphabet: each character adds six bits to the buffer,
// and a byte is emitted whenever eight or more are held. Example: "TWE=" gives T=19 and W=22,
// which is 12 bits and emits 0x4D; E=4 brings it to 10 bits and emits 0x61; then '=' ends
// decoding.
std::vector<std::uint8_t> base64Decoded(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Gives the character's six-bit value, or -1 for anything outside the alphabet, including '='
    // padding and line breaks.
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    // Decoding stops at the first non-alphabet character, so padding ends it and leftover bits of
    // fewer than eight are dropped.
    if (v < 0) break;
    buffer = buffer << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    // Older bits shift out of the top of the 32-bit buffer without harm: the cast keeps only the
    // eight bits just completed.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  return out;
}

// The picture behind a data URL with the given prefix, decoded like a browser would.
std::optional<PixelImage> picture(const json& dataURL, const std::string& prefix) {
  // A missing key (the json() default), a non-string or a wrong media prefix all give nullopt, so
  // one ASSERT_TRUE on the result covers every case.
  if (!dataURL.is_string()) return std::nullopt;
  auto text = dataURL.get<std::string>();
  if (!text.starts_with(prefix)) return std::nullopt;
  return lnx::LinuxImageCodec().decode(base64Decoded(text.substr(prefix.size())));
}

// Drops the alpha byte so the colour constants compare equal.
std::uint32_t rgbOf(const PixelImage& image, int x, int y) { return image.at(x, y) & 0xFFFFFF; }

// _NET_WM_ICON holds width and height, then width×height pixels, one long each with alpha in the
// top byte. This one is a single opaque colour. XSync before closing makes sure the property is on
// the server before the listing reads it.
void setIcon(unsigned long window, int side, std::uint32_t rgb) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  std::vector<long> data{side, side};
  data.insert(data.end(), static_cast<std::size_t>(side) * side, static_cast<long>(0xFF000000u | rgb));
  XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

// Each call takes a fresh snapshot, so polling sees the window's current state and frame. Returns
// nullopt if the snapshot fails or the window is absent.
std::optional<ShareableWindow> listed(unsigned long window) {
  auto content = lnx::X11ShareableContent().snapshot(true, false);
  if (!content) return std::nullopt;
  for (const auto& w : content->windows)
    if (w.windowID == window) return w;
  return std::nullopt;
}

// Returns the first match, or nullptr if there is none. at() throws if an entry lacks the key.
const json* entryFor(const json& list, const char* key, const json& value) {
  for (const auto& e : list)
    if (e.at(key) == value) return &e;
  return nullptr;
}

TEST(Library, SourcesListWindowsWithThumbnailsAppsWithIconsAndTheDisplay) {
  TempDir data;
  // A desktop entry whose icon is a file: the icon-theme route for a window without
  // _NET_WM_ICON.
  fs::create_directories(fs::path(data.path) / "applications");
  // The desktop entry below names this file directly as its icon.
  const std::string iconPath = data.path + "/cover-icon.png";
  auto png = lnx::LinuxImageCodec().encodePNG(PixelImage::filled(48, 48, 0xFF000000u | kYellow));
  ASSERT_TRUE(png);
  std::ofstream(iconPath, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
  // StartupWMClass matches the Cover painter's class, so the listing can tie that window to this
  // entry's name and icon.
  std::ofstream(data.path + "/applications/QuilloryCover.desktop")
      << "[Desktop Entry]\nType=Application\nName=Cover Painter\nExec=true\nIcon=" << iconPath
      << "\nStartupWMClass=QuilloryCover\n";

  // Covered and Cover share one geometry and Cover is raised. Covered's thumbnail must still be
  // red, which shows each window is captured by itself and not cut from the screen.
  auto covered = spawnPainter({kRed, "Covered", "QuilloryCovered", 300, 300, 400, 300});
  auto cover = spawnPainter({kBlue, "Cover", "QuilloryCover", 300, 300, 400, 300});
  auto green = spawnPainter({kGreen, "Green", "QuilloryGreen", 900, 100, 640, 400});
  auto hidden = spawnPainter({kRed, "Hidden", "QuilloryHidden", 200, 600, 300, 200});
  ASSERT_TRUE(covered && cover && green && hidden);
  shell("xdotool windowraise " + std::to_string(cover->window()));
  setIcon(green->window(), 16, kMagenta);
  shell("xdotool windowminimize " + std::to_string(hidden->window()));
  // Polls up to 100 × 100 ms. If the window never settles, the loop just ends and the checks below
  // report it.
  for (int i = 0; i < 100; ++i) {
    auto h = listed(hidden->window());
    // Minimising animates the frame down first: wait for its final size too.
    if (h && !h->isOnScreen && h->frame.height >= 160 && h->frame.width >= 160) break;
    std::this_thread::sleep_for(100ms);
  }

  // Points XDG_DATA_HOME at the temporary folder so the command finds the desktop entry written
  // above.
  auto text = commandOutput("XDG_DATA_HOME=" + shellQuoted(data.path) + " " + QUILLORY_BINARY + " sources");
  auto doc = json::parse(text, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << text.substr(0, 500);
  // Exactly three top-level keys: displays, windows and apps.
  ASSERT_EQ(doc.size(), 3u);

  ASSERT_EQ(doc["displays"].size(), 1u);
  EXPECT_EQ(doc["displays"][0]["name"], "Display 1920 \u00D7 1080");
  EXPECT_TRUE(doc["displays"][0]["id"].is_number_integer());

  // Each painter's thumbnail shows that painter's own colour, the covered one included.
  const std::pair<const Painter*, std::uint32_t> shown[] = {
      {covered.get(), kRed}, {cover.get(), kBlue}, {green.get(), kGreen}};
  for (const auto& [painter, colour] : shown) {
    auto frame = listed(painter->window());
    ASSERT_TRUE(frame);
    const json* entry = entryFor(doc["windows"], "windowID", painter->window());
    ASSERT_TRUE(entry) << painter->window();
    auto image = picture(entry->value("thumbnail", json()), "data:image/jpeg;base64,");
    ASSERT_TRUE(image) << (*entry)["title"];
    EXPECT_EQ(image->width, 320);
    // The height follows the listed frame's aspect at width 320; for example, a 640×400 frame
    // gives 400·320/640 = 200.
    EXPECT_EQ(image->height, static_cast<int>(frame->frame.height * 320 / frame->frame.width));
    // The middle of the lower half: client area, away from the title bar.
    EXPECT_TRUE(near(rgbOf(*image, 160, image->height * 3 / 4), colour)) << (*entry)["title"];
  }
  EXPECT_EQ((*entryFor(doc["windows"], "windowID", green->window()))["appName"], "QuilloryGreen");

  // A minimised window is offered, after every on-screen one, without a picture.
  const auto& windows = doc["windows"];
  // Starting at windows.size() marks "not found", which the ASSERT_LT below catches.
  std::size_t hiddenAt = windows.size();
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (windows[i]["windowID"] == hidden->window()) hiddenAt = i;
  ASSERT_LT(hiddenAt, windows.size());
  EXPECT_FALSE(windows[hiddenAt].contains("thumbnail"));
  // Every later window also lacks a thumbnail, so off-screen windows come after all on-screen
  // ones.
  for (std::size_t i = hiddenAt + 1; i < windows.size(); ++i) EXPECT_FALSE(windows[i].contains("thumbnail"));

  // Icons: _NET_WM_ICON, the desktop entry's icon file, or none.
  const json* greenApp = entryFor(doc["apps"], "bundleID", "QuilloryGreen");
  ASSERT_TRUE(greenApp);
  auto icon = picture(greenApp->value("icon", json()), "data:image/png;base64,");
  ASSERT_TRUE(icon);
  // The 16×16 property icon comes out as a 32×32 PNG. It is one solid colour, so the centre pixel
  // is exact.
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  EXPECT_EQ(rgbOf(*icon, 16, 16), kMagenta);
  // The window manager gives windows without an icon its own in _NET_WM_ICON, so the
  // painters without one still come with a picture; the desktop entry names the app.
  const json* coverApp = entryFor(doc["apps"], "bundleID", "QuilloryCover");
  ASSERT_TRUE(coverApp) << doc["apps"].dump();
  EXPECT_EQ((*coverApp)["name"], "Cover Painter");
  // Every app that has an icon at all must carry a decodable 32×32 PNG.
  for (const auto& app : doc["apps"]) {
    if (!app.contains("icon")) continue;
    auto png = picture(app["icon"], "data:image/png;base64,");
    ASSERT_TRUE(png) << app["bundleID"];
    EXPECT_EQ(png->width, 32);
    EXPECT_EQ(png->height, 32);
  }

  // Without any window of the process, the icon comes from the theme by the application id.
  setenv("XDG_DATA_HOME", data.path.c_str(), 1);
  auto themed = lnx::X11WindowImages(std::make_shared<lnx::LinuxImageCodec>())
                    .applicationIcon({"QuilloryCover", "Cover Painter", 0}, 32);
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(themed);
  EXPECT_EQ(themed->width, 32);
  // Yellow is the colour of the PNG written above, so the icon came from the desktop entry's file.
  EXPECT_EQ(rgbOf(*themed, 16, 16), kYellow);

  // Run without the temporary data folder; the same number of windows must be listed, none with a
  // thumbnail.
  auto bare =
      json::parse(commandOutput(std::string(QUILLORY_BINARY) + " sources --no-thumbnails"), nullptr, false);
  ASSERT_FALSE(bare.is_discarded());
  for (const auto& w : bare["windows"]) EXPECT_FALSE(w.contains("thumbnail"));
  EXPECT_EQ(bare["windows"].size(), windows.size());
}

TEST(Library, RecordingsListARecordingMadeByRecord) {
  TempDir recordings;
  RecordProcess record(QUILLORY_BINARY, {"--seconds", "2"}, recordings.path);
  // Allows up to 120 s for a 2-second recording to finish and be written.
  ASSERT_EQ(record.wait(120s), 0) << record.err();
  auto result = record.result();
  ASSERT_TRUE(result) << record.out();
  // An interrupted one beside it, older.
  fs::path crashed = fs::path(recordings.path) / "Recording crashed";
  fs::create_directories(crashed);
  // The explicit length of 16 keeps the embedded zero bytes that a plain C string would stop at.
  std::ofstream(crashed / "recording.mov.part", std::ios::binary) << std::string(
      "\0\0\0\x10"
      "ftypisom\0\0\0\0",
      16);
  // Backdated one hour, so the real recording is list[0] and this one is list[1].
  fs::last_write_time(crashed / "recording.mov.part", fs::file_time_type::clock::now() - 1h);

  auto text = commandOutput("QUILLORY_RECORDINGS_DIR=" + shellQuoted(recordings.path) + " " +
                            QUILLORY_BINARY + " recordings");
  auto list = json::parse(text, nullptr, false);
  ASSERT_TRUE(list.is_array()) << text;
  ASSERT_EQ(list.size(), 2u);
  const auto& made = list[0];
  // The entry has exactly twelve keys, so an added or missing field fails here.
  EXPECT_EQ(made.size(), 12u);
  EXPECT_EQ(made["folderPath"], (*result)["folder"]);
  EXPECT_EQ(made["moviePath"], (*result)["movie"]);
  EXPECT_EQ(made["sidecarPath"], (*result)["sidecar"]);
  EXPECT_EQ(made["playable"], true);
  EXPECT_EQ(made["interrupted"], false);
  EXPECT_DOUBLE_EQ(made["durationMs"].get<double>(), (*result)["durationMs"].get<double>());
  EXPECT_EQ(made["eventCount"], (*result)["eventCount"]);
  EXPECT_EQ(made["sizeBytes"],
            static_cast<std::int64_t>(fs::file_size((*result)["movie"].get<std::string>())));
  EXPECT_TRUE(made["title"].is_null());
  // A fixed width of 20 characters: a UTC timestamp to the second, ending in Z.
  EXPECT_EQ(made["modifiedAt"].get<std::string>().size(), 20u);  // 2026-01-02T03:04:05Z

  const auto& old = list[1];
  EXPECT_EQ(old["name"], "Recording crashed");
  EXPECT_EQ(old["interrupted"], true);
  EXPECT_EQ(old["playable"], false);
  // With no readable sidecar, every field that comes from it is null.
  EXPECT_TRUE(old["sidecarPath"].is_null() && old["durationMs"].is_null() && old["eventCount"].is_null());
}

// A failure the listing goes on after reaches the diagnostic log of its module, and only
// when G_MESSAGES_DEBUG asks for that module: otherwise stderr stays empty.
TEST(Library, AnUnreadableSidecarIsLoggedOnlyWhenTheLibrarysDomainIsAsked) {
  TempDir recordings;
  const fs::path folder = fs::path(recordings.path) / "Recording broken";
  fs::create_directories(folder);
  std::ofstream(folder / "recording.mov") << "not a movie";
  std::ofstream(folder / "recording.sidecar.json") << "{not json";
  const std::string run =
      "QUILLORY_RECORDINGS_DIR=" + shellQuoted(recordings.path) + " " + QUILLORY_BINARY + " recordings";
  const struct {
    const char* asked;  // G_MESSAGES_DEBUG, or nothing
    bool logged;
  } cases[] = {{nullptr, false}, {"Quillory-capture", false}, {"Quillory-library", true}, {"all", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked ? c.asked : "unset");
    const std::string environment =
        c.asked ? "G_MESSAGES_DEBUG=" + std::string(c.asked) + " " : std::string("env -u G_MESSAGES_DEBUG ");
    // Redirection order matters: stderr goes to the captured pipe first, then stdout goes to
    // /dev/null, so only the log is compared.
    const std::string errors = commandOutput(environment + run + " 2>&1 >/dev/null");
    if (!c.logged) {
      EXPECT_EQ(errors, "");
      continue;
    }
    EXPECT_NE(errors.find("Quillory-library-WARNING"), std::string::npos) << errors;
    EXPECT_NE(errors.find("The recording in " + folder.string() + " is listed without its sidecar: "),
              std::string::npos)
        << errors;
  }
  // The listing itself is the same either way.
  auto list = json::parse(commandOutput("G_MESSAGES_DEBUG=all " + run + " 2>/dev/null"), nullptr, false);
  // The broken recording is still listed once, with no sidecar path.
  ASSERT_TRUE(list.is_array() && list.size() == 1u) << list.dump();
  EXPECT_TRUE(list[0]["sidecarPath"].is_null());
}

TEST(Library, MicrophonesListTheSessionsInputsWithTheDefaultAndTheChoice) {
  TempDir config;
  // An empty config folder, so no microphone has been chosen yet.
  const std::string command =
      "XDG_CONFIG_HOME=" + shellQuoted(config.path) + " " + QUILLORY_BINARY + " microphones";
  auto doc = json::parse(commandOutput(command), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << commandOutput(command);
  EXPECT_EQ(doc.size(), 2u);
  EXPECT_TRUE(doc["selectedId"].is_null());
  const json* mic = entryFor(doc["microphones"], "id", "virtual_mic");
  ASSERT_TRUE(mic) << doc.dump();
  EXPECT_EQ((*mic)["name"], "Virtual_Microphone");
  for (const auto& m : doc["microphones"]) {
    EXPECT_EQ(m.size(), 3u);
    // isDefault is true exactly for virtual_mic and false for every other input.
    EXPECT_EQ(m["isDefault"], m["id"] == "virtual_mic") << m.dump();
    EXPECT_FALSE(m["id"].get<std::string>().ends_with(".monitor")) << "monitors are not microphones";
  }

  // Writes the settings file where the command looks under XDG_CONFIG_HOME, so the next run
  // reports it as the choice.
  lnx::SettingsFile settings(fs::path(config.path) / "Quillory" / "settings.json");
  ASSERT_TRUE(settings.setString("selectedMicrophoneID", "virtual_mic"));
  doc = json::parse(commandOutput(command), nullptr, false);
  EXPECT_EQ(doc["selectedId"], "virtual_mic");
}

}  // namespace
}  // namespace quillory::testing
