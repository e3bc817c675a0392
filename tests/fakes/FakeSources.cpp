/*
 * Implements the source-listing fakes. Sessions log each capture and fail for listed windows, and
 * icons fail for listed bundle identifiers. The codec's outputs are readable texts naming size and
 * quality, and a small Base64 decoder lets tests read those texts back out of data URLs. Each
 * session counts itself as open for as long as it lives.
 */
#include "fakes/FakeSources.hpp"

#include <cstdio>

namespace quillory::fakes {
namespace {

class FakeSession final : public WindowImages::Session {
 public:
  // sessionsOpen rises here and falls in the destructor, so it counts live sessions; the owning
  // fake must outlive them.
  explicit FakeSession(FakeWindowImages& owner) : owner_(owner) { ++owner_.sessionsOpen; }
  ~FakeSession() override { --owner_.sessionsOpen; }
  Result<PixelImage> captureWindow(const ShareableWindow& window, int width, int height) override {
    // Logged before the picture check, so failed captures are recorded too.
    owner_.captures.push_back({window.windowID, width, height});
    if (owner_.picturelessWindows.contains(window.windowID)) return fail("The window has no picture.");
    return PixelImage::filled(width, height, 0xFF336699u);
  }

 private:
  FakeWindowImages& owner_;
};

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

Result<std::unique_ptr<WindowImages::Session>> FakeWindowImages::openSession() {
  // A refused open is not counted in sessionsOpened.
  if (sessionError) return std::unexpected(*sessionError);
  ++sessionsOpened;
  return std::unique_ptr<Session>(std::make_unique<FakeSession>(*this));
}

std::optional<PixelImage> FakeWindowImages::applicationIcon(const ShareableApplication& application, int) {
  iconRequests.push_back(application);
  if (iconlessApplications.contains(application.bundleIdentifier)) return std::nullopt;
  return PixelImage::filled(iconSide, iconSide, 0xFFCC0000u);
}

std::optional<std::vector<std::uint8_t>> FakeImageCodec::encodeJPEG(const PixelImage& image, double quality) {
  if (failJPEG) return std::nullopt;
  char text[64];
  // %g prints the quality in its short form, e.g. 0.6 gives "JPEG 320x200 q0.6".
  std::snprintf(text, sizeof text, "JPEG %dx%d q%g", image.width, image.height, quality);
  return bytesOf(text);
}

std::optional<std::vector<std::uint8_t>> FakeImageCodec::encodePNG(const PixelImage& image) {
  if (failPNG) return std::nullopt;
  return bytesOf("PNG " + std::to_string(image.width) + "x" + std::to_string(image.height));
}

std::string decodedDataURL(const std::string& dataURL) {
  auto comma = dataURL.find(',');
  // Without a comma there is no payload, so the result is empty.
  if (comma == std::string::npos) return {};
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : dataURL.substr(comma + 1)) {
    int v;
    // '=' ends decoding; any other character outside the alphabet, including whitespace, makes the
    // whole result empty.
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=')
      break;
    else
      return {};
    // Each character adds 6 bits; once 8 or more are held, the top byte is emitted and the rest
    // kept. E.g. "TWFu" gives 24 bits and the bytes "Man".
    buffer = buffer << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace quillory::fakes
