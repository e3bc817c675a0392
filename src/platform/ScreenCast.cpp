/*
 * Implements the screen cast decisions as pure functions: choosing X11 or Wayland from the
 * session's variables, checking the portal version in the user's words, deciding the restore-token
 * step after each start, and doing the buffer-to-frame arithmetic. placeInside is the shared
 * geometry. convertInto writes the source into its rectangle and fills the rest black, and
 * damagedRows maps damaged source rectangles through the same placement, so the rows it reports
 * are the rows convertInto rewrites. cursorFromBitmap premultiplies a cursor once so drawCursor
 * can blend it over each converted frame, and unite merges the row bands those steps return.
 */
#include "platform/ScreenCast.hpp"

#include <algorithm>
#include <cstring>

namespace quillory::screencast {

Backend backendFor(std::optional<std::string_view> sessionType,
                   std::optional<std::string_view> waylandDisplay) {
  // An absent optional never equals a string, so a missing XDG_SESSION_TYPE falls through to the
  // socket test; a WAYLAND_DISPLAY that is present but empty counts as none.
  if (sessionType == "wayland") return Backend::wayland;
  // A session that says it is X11 is, even if a nested compositor left its socket name
  // behind; one that says nothing is Wayland when a compositor's socket is named.
  if (sessionType == "x11") return Backend::x11;
  return waylandDisplay && !waylandDisplay->empty() ? Backend::wayland : Backend::x11;
}

std::string restoreTokenKey(SourceKind kind) {
  // Monitor and window tokens live under separate keys, so a window source is never offered a
  // token granted for a monitor.
  return kind == SourceKind::monitor ? "screenCastRestoreToken.monitor" : "screenCastRestoreToken.window";
}

std::optional<std::string> portalProblem(std::optional<std::uint32_t> version) {
  if (!version) return "Screen recording on Wayland needs xdg-desktop-portal with a ScreenCast backend.";
  // An absent version (no interface) gets the install message. A version below the minimum, such
  // as 1, gets the upgrade message naming both numbers.
  if (*version < minimumPortalVersion)
    return "Screen recording on Wayland needs a newer xdg-desktop-portal: its ScreenCast interface is "
           "version " +
           std::to_string(*version) + ", Quillory needs version " + std::to_string(minimumPortalVersion) +
           " or newer.";
  return std::nullopt;
}

TokenStep afterStart(const std::optional<std::string>& offered, StartOutcome outcome,
                     const std::optional<std::string>& returned) {
  switch (outcome) {
    case StartOutcome::started:
      // A token is good for one restore: the portal hands a new one with each start.
      return {returned && !returned->empty() ? returned : std::nullopt, false};
    case StartOutcome::cancelled:
      // A dialog shows despite a token only when the portal would not restore it.
      return {std::nullopt, false};
    case StartOutcome::failed:
      // A failure retries only when a token was offered. The retry offers none, so if it also
      // fails this returns false, and the dialog is asked for at most once more.
      return {std::nullopt, offered.has_value()};
  }
  return {};
}

Placement placeInside(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || outputWidth <= 0 || outputHeight <= 0) return {};
  if (sourceWidth == outputWidth && sourceHeight == outputHeight) return {0, 0, outputWidth, outputHeight};
  // Compared as products so that equal ratios never round to a one-pixel bar.
  const auto sw = static_cast<std::int64_t>(sourceWidth), sh = static_cast<std::int64_t>(sourceHeight);
  int width = outputWidth, height = outputHeight;
  // Example, 1920 by 1080 into 1280 by 1024: 1920 × 1024 > 1080 × 1280, so the source is
  // relatively wider. Height becomes 1080 × 1280 / 1920 = 720 and y = (1024 − 720) / 2 = 152,
  // giving {0, 152, 1280, 720}. The 64-bit products avoid int overflow, and the max keeps a thin
  // strip at least one pixel.
  if (sw * outputHeight > sh * outputWidth)
    height = static_cast<int>(std::max<std::int64_t>(1, sh * outputWidth / sw));
  else
    width = static_cast<int>(std::max<std::int64_t>(1, sw * outputHeight / sh));
  return {(outputWidth - width) / 2, (outputHeight - height) / 2, width, height};
}

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

// The source pixel as BGRA bytes in a little-endian word (0xAARRGGBB), alpha opaque.
inline std::uint32_t toArgb(const std::uint8_t* p, PixelLayout layout) {
  // The fourth byte is never read, so bgra and rgba sources lose their alpha here and every frame
  // pixel comes out opaque.
  const bool bgr = layout == PixelLayout::bgrx || layout == PixelLayout::bgra;
  const std::uint32_t b = bgr ? p[0] : p[2], g = p[1], r = bgr ? p[2] : p[0];
  return kOpaqueBlack | r << 16 | g << 8 | b;
}

// memcpy writes the word in host byte order; on a little-endian host that is B, G, R, A in memory.
inline void store(std::uint8_t* out, std::uint32_t argb) { std::memcpy(out, &argb, 4); }

}  // namespace

void convertInto(const PlaneView& source, std::uint8_t* out, int outWidth, int outHeight, int outStride,
                 int rowsFrom, int rowsTo) {
  const Placement p = placeInside(source.width, source.height, outWidth, outHeight);
  rowsFrom = std::clamp(rowsFrom, 0, outHeight);
  // rowsTo is clamped to at least rowsFrom, so an inverted range writes nothing.
  rowsTo = std::clamp(rowsTo, rowsFrom, outHeight);
  // Source column of each placed output column, computed once for all rows.
  std::vector<int> columns(static_cast<std::size_t>(p.width));
  for (int x = 0; x < p.width; ++x)
    columns[x] = static_cast<int>(static_cast<std::int64_t>(x) * source.width / std::max(1, p.width));
  for (int y = rowsFrom; y < rowsTo; ++y) {
    std::uint8_t* row = out + static_cast<std::size_t>(y) * outStride;
    // A null source or an empty placement makes every requested row black, the same black as the
    // bars around a placement.
    const bool inside = source.bytes && p.height > 0 && y >= p.y && y < p.y + p.height;
    if (!inside) {
      for (int x = 0; x < outWidth; ++x) store(row + x * 4, kOpaqueBlack);
      continue;
    }
    const int sy = static_cast<int>(static_cast<std::int64_t>(y - p.y) * source.height / p.height);
    const std::uint8_t* in = source.bytes + static_cast<std::size_t>(sy) * source.stride;
    for (int x = 0; x < p.x; ++x) store(row + x * 4, kOpaqueBlack);
    std::uint8_t* placed = row + p.x * 4;
    for (int x = 0; x < p.width; ++x) store(placed + x * 4, toArgb(in + columns[x] * 4, source.layout));
    for (int x = p.x + p.width; x < outWidth; ++x) store(row + x * 4, kOpaqueBlack);
  }
}

// Cursor metadata is offered up to this size; a bitmap claiming more is not a cursor.
constexpr int kLargestCursor = 1024;

std::optional<CursorImage> cursorFromBitmap(const std::uint8_t* bytes, std::size_t available, int width,
                                            int height, int stride, PixelLayout layout, int hotX, int hotY) {
  // The 1024-a-side limit bounds the copy, and a stride shorter than one row of four-byte pixels
  // is rejected.
  if (!bytes || width <= 0 || height <= 0 || width > kLargestCursor || height > kLargestCursor ||
      stride < width * 4)
    return std::nullopt;
  // The last row needs only width * 4 bytes, not a whole stride. For example, 32 by 32 at stride
  // 128 needs 128 × 31 + 128 = 4096 bytes.
  if (static_cast<std::size_t>(stride) * (height - 1) + static_cast<std::size_t>(width) * 4 > available)
    return std::nullopt;
  const bool bgr = layout == PixelLayout::bgrx || layout == PixelLayout::bgra;
  const bool hasAlpha = layout == PixelLayout::bgra || layout == PixelLayout::rgba;
  CursorImage cursor{PixelImage{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)},
                     hotX, hotY};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = bytes + static_cast<std::size_t>(y) * stride;
    std::uint8_t* o = cursor.image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, in += 4, o += 4) {
      const unsigned a = hasAlpha ? in[3] : 255;
      // Premultiplication rounds: v = 200 with a = 128 gives (25600 + 127) / 255 = 100. Layouts
      // without alpha use a = 255, which leaves v unchanged.
      auto pre = [a](unsigned v) { return static_cast<std::uint8_t>((v * a + 127) / 255); };
      o[0] = pre(bgr ? in[0] : in[2]);
      o[1] = pre(in[1]);
      o[2] = pre(bgr ? in[2] : in[0]);
      o[3] = static_cast<std::uint8_t>(a);
    }
  }
  return cursor;
}

Rows drawCursor(std::uint8_t* out, int outWidth, int outHeight, int outStride, const CursorImage& cursor,
                int x, int y) {
  const int left = x - cursor.hotX, top = y - cursor.hotY;
  // Clipping example: a 32-pixel-wide cursor with hot spot (4, 4) drawn at x = 2 gives left = −2,
  // so output columns 0 to 29 take cursor columns 2 to 31.
  const int x0 = std::max(0, left), x1 = std::min(outWidth, left + cursor.image.width);
  const int y0 = std::max(0, top), y1 = std::min(outHeight, top + cursor.image.height);
  if (x0 >= x1 || y0 >= y1) return {};
  for (int oy = y0; oy < y1; ++oy) {
    const std::uint8_t* in = cursor.image.pixels.data() +
                             (static_cast<std::size_t>(oy - top) * cursor.image.width + (x0 - left)) * 4;
    std::uint8_t* o = out + static_cast<std::size_t>(oy) * outStride + x0 * 4;
    for (int ox = x0; ox < x1; ++ox, in += 4, o += 4) {
      const unsigned keep = 255 - in[3];
      // Source-over on premultiplied colour: out = cursor + background × (255 − alpha) / 255. A
      // premultiplied channel is at most its alpha, so the sum stays within 255.
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(in[c] + (o[c] * keep + 127) / 255);
      o[3] = 255;
    }
  }
  return {y0, y1};
}

SourceRect shownArea(const std::optional<SourceRect>& crop, int width, int height) {
  const SourceRect whole{0, 0, std::max(0, width), std::max(0, height)};
  if (!crop) return whole;
  const int x0 = std::clamp(crop->x, 0, whole.width), y0 = std::clamp(crop->y, 0, whole.height);
  const int x1 = std::clamp(crop->x + std::max(0, crop->width), 0, whole.width);
  const int y1 = std::clamp(crop->y + std::max(0, crop->height), 0, whole.height);
  // Example in a 100 by 100 buffer: crop {−10, 5, 50, 20} clips to {0, 5, 40, 20}. A crop wholly
  // outside the buffer gives the whole buffer rather than an empty area.
  if (x1 <= x0 || y1 <= y0) return whole;
  return {x0, y0, x1 - x0, y1 - y0};
}

FrameSize ownFrameSize(const SourceRect& firstShown) {
  // 801 by 601 becomes 800 by 600; a side of 1 becomes 2.
  auto even = [](int side) { return std::max(2, side / 2 * 2); };
  return {even(firstShown.width), even(firstShown.height)};
}

std::optional<Rows> damagedRows(const std::vector<SourceRect>& damage, int sourceWidth, int sourceHeight,
                                int outputWidth, int outputHeight) {
  if (damage.empty() || sourceHeight <= 0) return std::nullopt;
  const Placement p = placeInside(sourceWidth, sourceHeight, outputWidth, outputHeight);
  Rows rows;
  for (const auto& r : damage) {
    // Damage made only of empty rectangles yields an empty band rather than nothing, which tells
    // the caller that no row changed.
    if (r.width <= 0 || r.height <= 0) continue;
    // Example: a 1080-high source placed at y 152 and 720 high. Damage rows 100 to 110 scale to 66
    // (rounded down) and 74 (rounded up), and widening by one row each side gives the band [217,
    // 227).
    const std::int64_t scaledTop = static_cast<std::int64_t>(r.y) * p.height / sourceHeight;
    const std::int64_t scaledBottom =
        (static_cast<std::int64_t>(r.y + r.height) * p.height + sourceHeight - 1) / sourceHeight;
    // Nearest-pixel scaling can take a row from just outside the area: one row more each side.
    const bool scaled = p.height != sourceHeight;
    Rows band{static_cast<int>(std::clamp<std::int64_t>(p.y + scaledTop - scaled, 0, outputHeight)),
              static_cast<int>(std::clamp<std::int64_t>(p.y + scaledBottom + scaled, 0, outputHeight))};
    rows = unite(rows, band);
  }
  return rows;
}

Rows unite(Rows a, Rows b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // When both bands are nonempty, the rows between them are included too, because the result is a
  // single band.
  return {std::min(a.top, b.top), std::max(a.bottom, b.bottom)};
}

}  // namespace quillory::screencast
