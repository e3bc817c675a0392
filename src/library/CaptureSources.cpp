/*
 * Builds the editor's JSON listing of what can be recorded from one platform snapshot of shareable
 * content. snapshot() checks that screen capture exists, asks the platform for content, and hands
 * the result to document(). document() filters windows through eligibleWindows(), orders and trims
 * them to maximumWindows, and attaches thumbnails through one capture session. It then collects
 * the applications of all eligible windows with icons. Images become data URLs through base64().
 */
#include "library/CaptureSources.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "platform/SystemInfo.hpp"

namespace quillory {
namespace {

// Returns a reference, so an ownerless window needs a lasting empty string; such windows sort as
// "", ahead of every named owner in their on-screen group.
const std::string& ownerName(const ShareableWindow& w) {
  static const std::string none;
  return w.owningApplication ? w.owningApplication->applicationName : none;
}

}  // namespace

// Standard padded base64. Each full 3-byte group gives 4 characters; one leftover byte gives 2
// characters and "==", two give 3 characters and "=". Empty input gives "".
std::string CaptureSources::base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact length: 4 bytes reserve (4+2)/3*4 = 8, two full groups' worth.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, so an empty or short vector cannot underflow
  // the unsigned bound.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string CaptureSources::displayName(const ShareableDisplay& display) {
  // Sizes in points are whole numbers; rounding only absorbs a division by the scale.
  return "Display " + std::to_string(std::llround(display.width)) + " \u00D7 " +
         std::to_string(std::llround(display.height));
}

std::pair<int, int> CaptureSources::thumbnailSize(const GlobalRect& frame) {
  // A width below one point is treated as 1 so the division stays finite. For example, 1600 by 900
  // gives a scale of 0.2 and a 320 by 180 thumbnail.
  const double scale = thumbnailWidth / std::max(1.0, frame.width);
  return {thumbnailWidth, static_cast<int>(frame.height * scale)};
}

std::vector<ShareableWindow> CaptureSources::eligibleWindows(const std::vector<ShareableWindow>& windows,
                                                             const std::optional<std::string>& ownBundleID) {
  std::vector<ShareableWindow> out;
  for (const auto& w : windows) {
    if (w.windowLayer != 0) continue;
    if (!w.title || w.title->empty()) continue;
    if (w.frame.width < minimumWindowSide || w.frame.height < minimumWindowSide) continue;
    std::optional<std::string> owner;
    if (w.owningApplication) owner = w.owningApplication->bundleIdentifier;
    // Compares optionals, so a window without an owner is also skipped when our own identifier is
    // unknown.
    if (owner == ownBundleID) continue;
    out.push_back(w);
  }
  return out;
}

std::vector<ShareableWindow> CaptureSources::orderedWindows(std::vector<ShareableWindow> eligible) {
  std::stable_sort(eligible.begin(), eligible.end(), [](const ShareableWindow& a, const ShareableWindow& b) {
    // When exactly one window is on screen, that one sorts first; ties fall through to the owner
    // name.
    if (a.isOnScreen != b.isOnScreen) return a.isOnScreen;
    return nameLess(ownerName(a), ownerName(b));
  });
  return eligible;
}

std::optional<std::string> CaptureSources::thumbnailDataURL(WindowImages::Session& session, ImageCodec& codec,
                                                            const ShareableWindow& window) {
  auto [width, height] = thumbnailSize(window.frame);
  // Only the height can fail here: a frame whose scaled height truncates to 0 gets no thumbnail.
  if (width <= 0 || height <= 0) return std::nullopt;
  auto image = session.captureWindow(window, width, height);
  if (!image) return std::nullopt;
  auto jpeg = codec.encodeJPEG(*image, thumbnailQuality);
  if (!jpeg || jpeg->empty()) return std::nullopt;
  return "data:image/jpeg;base64," + base64(*jpeg);
}

std::optional<std::string> CaptureSources::iconDataURL(WindowImages& images, ImageCodec& codec,
                                                       const ShareableApplication& application) {
  auto icon = images.applicationIcon(application, iconSize);
  if (!icon || icon->empty()) return std::nullopt;
  // Whatever size the backend found, the entry's icon is 32 by 32.
  PixelImage sized = scaledImage(*icon, iconSize, iconSize);
  auto png = codec.encodePNG(sized);
  if (!png || png->empty()) return std::nullopt;
  return "data:image/png;base64," + base64(*png);
}

nlohmann::json CaptureSources::document(const ShareableContentSnapshot& content,
                                        const std::optional<std::string>& ownBundleID, WindowImages* images,
                                        ImageCodec* codec, bool thumbnails) {
  nlohmann::json displays = nlohmann::json::array();
  for (const auto& d : content.displays) displays.push_back({{"id", d.displayID}, {"name", displayName(d)}});

  const auto eligible = eligibleWindows(content.windows, ownBundleID);
  auto ordered = orderedWindows(eligible);
  // Only the listed windows are trimmed. The application list below still draws on all of
  // `eligible`.
  if (ordered.size() > maximumWindows) ordered.resize(maximumWindows);

  // One session for all thumbnails, taken strictly one after the other.
  std::unique_ptr<WindowImages::Session> session;
  if (thumbnails && images && codec && !ordered.empty()) {
    // If the session cannot be opened, the windows are still listed, just without "thumbnail".
    if (auto opened = images->openSession()) session = std::move(*opened);
  }
  nlohmann::json windows = nlohmann::json::array();
  for (const auto& w : ordered) {
    nlohmann::json entry{{"windowID", w.windowID},
                         {"title", *w.title},
                         {"appName", w.owningApplication ? w.owningApplication->applicationName : "Unknown"}};
    if (session) {
      if (auto thumbnail = thumbnailDataURL(*session, *codec, w)) entry["thumbnail"] = *thumbnail;
    }
    windows.push_back(std::move(entry));
  }
  // Ends the capture session before any icon is fetched, so session and icon work never overlap.
  session.reset();

  // Applications of every eligible window (also those beyond the 40), first window wins.
  std::vector<nlohmann::json> apps;
  std::set<std::string> seen;
  for (const auto& w : eligible) {
    if (!w.owningApplication) continue;
    const auto& app = *w.owningApplication;
    if (app.applicationName.empty() || app.bundleIdentifier == ownBundleID) continue;
    // Deduplicates by bundle identifier; the first eligible window of an application decides its
    // entry.
    if (!seen.insert(app.bundleIdentifier).second) continue;
    nlohmann::json entry{{"bundleID", app.bundleIdentifier}, {"name", app.applicationName}};
    if (images && codec) {
      if (auto icon = iconDataURL(*images, *codec, app)) entry["icon"] = *icon;
    }
    apps.push_back(std::move(entry));
  }
  // Stable, so applications with the same name keep the order of their first eligible window.
  std::stable_sort(apps.begin(), apps.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return nameLess(a["name"].get_ref<const std::string&>(), b["name"].get_ref<const std::string&>());
  });

  nlohmann::json doc{{"displays", std::move(displays)},
                     {"windows", std::move(windows)},
                     {"apps", nlohmann::json(std::move(apps))}};
  // Added only when the platform reports that its chooser picks the window; otherwise the key is
  // absent.
  if (content.chooserPicksWindows) doc["systemChooser"] = {{"windows", true}, {"note", systemChooserNote}};
  return doc;
}

void CaptureSources::snapshot(const Dependencies& deps, Completion completion, bool thumbnails) {
  if (!deps.shareableContent) {
    // This failure reaches the completion at once on the calling thread, before any platform
    // query.
    completion(fail("Nothing can be recorded: this system offers no screen capture."));
    return;
  }
  std::optional<std::string> own;
  if (deps.systemInfo) own = deps.systemInfo->ownBundleIdentifier();
  deps.shareableContent->getShareableContent(
      true, false,
      [own, thumbnails, images = deps.windowImages, codec = deps.imageCodec,
       completion = std::move(completion)](Result<ShareableContentSnapshot> content) {
        // Passes the platform's error on without wrapping it.
        if (!content) return completion(std::unexpected(content.error()));
        completion(document(*content, own, images.get(), codec.get(), thumbnails));
      });
}

}  // namespace quillory
