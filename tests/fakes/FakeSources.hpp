#pragma once
// Fakes for the source listing: window images and icons scripted per window and
// application, and an image codec whose "files" are readable texts ("JPEG 320x200 q0.6"),
// so a test can see from a data URL what was captured and how it was encoded. Knobs
// simulate broken backends: a session that cannot open, windows without a picture,
// applications without an icon, encoders that fail.
//
// Threads: the test's thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ImageCodec.hpp"
#include "platform/WindowImages.hpp"

namespace quillory::fakes {

class FakeWindowImages final : public WindowImages {
 public:
  struct Capture {
    std::uint32_t windowID;
    int width, height;
  };
  // Knobs.
  std::optional<Error> sessionError;           // openSession fails
  std::set<std::uint32_t> picturelessWindows;  // captureWindow fails for these
  std::set<std::string> iconlessApplications;  // by bundle identifier
  int iconSide = 48;                           // the size icons come in before they are fitted to 32
  // What it saw.
  std::vector<Capture> captures;
  std::vector<ShareableApplication> iconRequests;
  int sessionsOpened = 0;
  int sessionsOpen = 0;

  Result<std::unique_ptr<Session>> openSession() override;
  std::optional<PixelImage> applicationIcon(const ShareableApplication& application, int size) override;
};

class FakeImageCodec final : public ImageCodec {
 public:
  bool failJPEG = false;
  bool failPNG = false;

  // "JPEG WxH qQ" / "PNG WxH".
  std::optional<std::vector<std::uint8_t>> encodeJPEG(const PixelImage& image, double quality) override;
  std::optional<std::vector<std::uint8_t>> encodePNG(const PixelImage& image) override;
  std::optional<PixelImage> decodeFile(const std::filesystem::path&) override { return std::nullopt; }
  std::optional<PixelImage> decode(const std::vector<std::uint8_t>&) override { return std::nullopt; }
};

// The text behind a data URL's Base64 (for the fake codec's texts); empty when malformed.
std::string decodedDataURL(const std::string& dataURL);

}  // namespace quillory::fakes
