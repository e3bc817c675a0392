#pragma once
// What can be recorded, for the editor page: displays, windows (each with a small JPEG
// thumbnail) and applications (each with a small PNG icon), as one JSON document with the
// keys "displays", "windows" and "apps". Where the system's own chooser picks the window
// when the recording starts (Wayland), "systemChooser" says so ({"windows": true, "note"})
// and the lists hold no windows and no applications. Nothing is cached: each call asks the
// platform afresh.
//
// Threads: snapshot() returns at once and finishes on a backend thread; the rest are pure
// functions (any thread) except where a comment says they block.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.hpp"
#include "platform/ImageCodec.hpp"
#include "platform/ShareableContent.hpp"
#include "platform/SystemInfo.hpp"
#include "platform/WindowImages.hpp"

namespace quillory {

struct Platform;

class CaptureSources {
 public:
  static constexpr std::size_t maximumWindows = 40;
  static constexpr double minimumWindowSide = 160;  // points; exactly 160 passes
  static constexpr int thumbnailWidth = 320;        // pixels
  static constexpr double thumbnailQuality = 0.6;
  static constexpr int iconSize = 32;  // pixels
  static constexpr const char* systemChooserNote =
      "On Wayland the desktop's own sharing dialog picks the window to record when the recording "
      "starts. Recording one application's windows is not available there: the dialog cannot ask for it.";

  using Completion = std::function<void(Result<nlohmann::json>)>;

  struct Dependencies {
    std::shared_ptr<ShareableContent> shareableContent;  // null: the listing fails
    std::shared_ptr<SystemInfo> systemInfo;              // null: no window counts as ours
    // Either null: no thumbnails and no icons.
    std::shared_ptr<WindowImages> windowImages;
    std::shared_ptr<ImageCodec> imageCodec;
  };
  static Dependencies dependencies(const Platform& platform);

  // Any thread; returns at once. Queries the shareable content (desktop windows excluded,
  // off-screen windows included) and builds the document. The completion runs once on a
  // backend thread, never the main thread: the document, or the query's error unchanged.
  // Without `thumbnails`, no window image is taken and no entry has "thumbnail".
  static void snapshot(const Dependencies& deps, Completion completion, bool thumbnails = true);

  // Blocking (thumbnails and icons, one after the other); never the main thread. The
  // document of `content`; `images` and `codec` may be null.
  static nlohmann::json document(const ShareableContentSnapshot& content,
                                 const std::optional<std::string>& ownBundleID, WindowImages* images,
                                 ImageCodec* codec, bool thumbnails = true);

  // The windows that may be offered, in the framework's order: layer 0, a non-empty title,
  // at least 160 by 160 points, and not owned by this application (a window without an
  // owner counts as having no identifier, which differs from ours only when we have one).
  static std::vector<ShareableWindow> eligibleWindows(const std::vector<ShareableWindow>& windows,
                                                      const std::optional<std::string>& ownBundleID);
  // On-screen before off-screen, then by owner name (no owner: ""); stable.
  static std::vector<ShareableWindow> orderedWindows(std::vector<ShareableWindow> eligible);
  // Names by Unicode code point (UTF-8 bytes compare in that order): case-sensitive and
  // independent of the locale, so "Zed" < "alpha". Application names arrive in canonical
  // form from the platform, so this compares their canonical forms.
  static bool nameLess(std::string_view a, std::string_view b) { return a < b; }
  // Pixels of a window's thumbnail: 320 wide, the height in proportion, truncated.
  static std::pair<int, int> thumbnailSize(const GlobalRect& frame);
  // "Display 1512 × 982".
  static std::string displayName(const ShareableDisplay& display);
  static std::string base64(const std::vector<std::uint8_t>& bytes);

 private:
  static std::optional<std::string> thumbnailDataURL(WindowImages::Session& session, ImageCodec& codec,
                                                     const ShareableWindow& window);
  static std::optional<std::string> iconDataURL(WindowImages& images, ImageCodec& codec,
                                                const ShareableApplication& application);
};

}  // namespace quillory
