#pragma once
// The decisions of screen recording through a desktop's screen cast service (Wayland's
// portal and PipeWire) that depend on no library: which capture backend a session needs,
// which restore token to offer, and how a delivered buffer becomes a frame (pixel layout,
// size, cursor, changed rows). Pure functions and plain data; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MediaSamples.hpp"
#include "platform/PixelImage.hpp"

namespace quillory {

namespace screencast {

// ---- the backend ---------------------------------------------------------------------------

enum class Backend { x11, wayland };

// The capture backend of a session from its environment (XDG_SESSION_TYPE,
// WAYLAND_DISPLAY; absent variables are nullopt). A Wayland session records through the
// portal even where Xwayland runs: Xwayland shows only its own clients, so a display
// recording through it is black wherever a Wayland window is.
Backend backendFor(std::optional<std::string_view> sessionType,
                   std::optional<std::string_view> waylandDisplay);

// What the portal is asked to offer, and the settings key its restore token lives under.
enum class SourceKind { monitor, window };
std::string restoreTokenKey(SourceKind kind);

// The portal's oldest version Quillory can use: cursor modes came with 2. Restore tokens
// (persist_mode) need 4 and are left out below it.
inline constexpr std::uint32_t minimumPortalVersion = 2;
inline constexpr std::uint32_t persistingPortalVersion = 4;

// Why a portal cannot be used, in the words the user reads; nothing when it can.
// `version`: the ScreenCast interface's version property, absent when the interface is not
// there (no portal, or one without a ScreenCast backend).
std::optional<std::string> portalProblem(std::optional<std::uint32_t> version);

// ---- the restore token's life -------------------------------------------------------------

// How one attempt at starting a portal session ended.
enum class StartOutcome {
  started,    // the user (or the token) chose a source
  cancelled,  // the user dismissed the dialog (response 1)
  failed,     // the portal answered with an error (response 2) or not at all
};

// What to do after an attempt: the token to keep (nullopt: remove it), and whether to try
// once more without a token. A portal that fails on a stored token (a window that is gone,
// a token from another portal) shows no dialog; dropping the token and asking again shows
// it, once.
struct TokenStep {
  std::optional<std::string> keep;
  bool retryWithoutToken = false;
};
TokenStep afterStart(const std::optional<std::string>& offered, StartOutcome outcome,
                     const std::optional<std::string>& returned);

// ---- buffers into frames -------------------------------------------------------------------

// The byte orders a stream may deliver, as the video formats name them (first byte first).
// The x variants leave the fourth byte undefined.
enum class PixelLayout { bgrx, bgra, rgbx, rgba };

// The frame's pixel layout is BGRA with opaque alpha.
struct PlaneView {
  const std::uint8_t* bytes = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes a row, >= width * 4
  PixelLayout layout = PixelLayout::bgrx;
};

// Where a source picture of `sourceWidth` by `sourceHeight` lands in an output of
// `outputWidth` by `outputHeight`: scaled to fit whole, its aspect kept, centred; the
// rest of the output is black. Exactly the output when the sizes agree.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placement&) const = default;
};
Placement placeInside(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

// Writes `source` into `out` (BGRA, `outStride` bytes a row, `outWidth` by `outHeight`)
// as placeInside says, nearest pixel when scaled, alpha opaque, black around it. Only rows
// [rowsFrom, rowsTo) of the output are written (the rest keep what they had).
void convertInto(const PlaneView& source, std::uint8_t* out, int outWidth, int outHeight, int outStride,
                 int rowsFrom, int rowsTo);

// A cursor picture: premultiplied BGRA (PixelImage's layout) and its hot spot.
struct CursorImage {
  PixelImage image;
  int hotX = 0, hotY = 0;
};

// The cursor bitmap a stream sends (straight alpha in `layout`, `stride` bytes a row) as a
// cursor picture. Nothing for an empty or oversized bitmap or one whose rows do not fit
// `available` bytes.
std::optional<CursorImage> cursorFromBitmap(const std::uint8_t* bytes, std::size_t available, int width,
                                            int height, int stride, PixelLayout layout, int hotX, int hotY);

// Draws the cursor over a BGRA picture (source-over, premultiplied) with its hot spot at
// (x, y) in the picture's pixels, clipped to it. Returns the output rows it touched (empty
// band when it lies outside).
struct Rows {
  int top = 0, bottom = 0;
  bool empty() const { return top >= bottom; }
  bool operator==(const Rows&) const = default;
};
Rows drawCursor(std::uint8_t* out, int outWidth, int outHeight, int outStride, const CursorImage& cursor,
                int x, int y);

// A damaged area of the source picture, in its pixels.
struct SourceRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SourceRect&) const = default;
};

// The part of a `width` by `height` buffer that the stream shows: its crop (a window's
// area in a buffer of another size), clipped to the buffer; the whole buffer when there is
// no crop or nothing of it lies inside.
SourceRect shownArea(const std::optional<SourceRect>& crop, int width, int height);

// The frame size of a stream that takes its source's own size (a window the system's
// chooser picked): the area shown in its first picture, rounded down to even sides (4:2:0
// video has no half chroma sample), at least 2 by 2. Fixed from then on: a later picture
// of another size is placed inside it as placeInside says.
FrameSize ownFrameSize(const SourceRect& firstShown);

// The output rows that the damaged source areas cover once placed (rounded outward,
// clipped). Nothing when the damage says nothing (no areas): anything may have changed.
std::optional<Rows> damagedRows(const std::vector<SourceRect>& damage, int sourceWidth, int sourceHeight,
                                int outputWidth, int outputHeight);

// The smallest band that holds both (an empty band adds nothing).
Rows unite(Rows a, Rows b);

}  // namespace screencast
}  // namespace quillory
