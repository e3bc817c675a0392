#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/MediaSamples.hpp"
#include "platform/linux/x11/Compositor.hpp"
#include "platform/linux/x11/CursorSource.hpp"
#include "platform/linux/x11/DamageTracker.hpp"
#include "platform/linux/x11/DesktopBackdrop.hpp"
#include "platform/linux/x11/ShmFramePool.hpp"
#include "platform/linux/x11/WindowOpacities.hpp"
#include "platform/linux/x11/WindowStack.hpp"

namespace quillory::lnx {

// What to capture, in X terms (root pixels, XIDs, process ids).
struct CaptureTarget {
  // A window (client XID) alone, also while covered; 0: a part of the screen.
  Window window = 0;
  // The screen part (root pixels); for a window, ignored (the window's frame is used).
  PixelRect source;
  int outputWidth = 0, outputHeight = 0;
  std::uint32_t backgroundArgb = 0xFF000000u;
  bool showsCursor = true;
  int poolSize = 8;
  // Which top-level windows a screen part shows: with `onlyListed`, those of the listed
  // applications; otherwise every one except theirs. Never this process's own windows,
  // never those in `exceptWindows` (client or top-level XIDs).
  bool onlyListed = false;
  std::vector<pid_t> pids;
  std::vector<std::string> appIds;
  std::vector<Window> exceptWindows;
  pid_t ownPid = 0;
};

// One capture: a redirected window tree, damage on the captured windows, a compositor,
// the cursor and a pool of shared-memory frames. It decides whether anything visible
// changed and produces frames; the caller paces it. Capture thread only (the connection is
// the thread's).
class CaptureScene {
 public:
  static Result<std::unique_ptr<CaptureScene>> create(std::unique_ptr<X11Connection> conn,
                                                      const CaptureTarget& target);
  ~CaptureScene();

  // The connection's socket, for poll().
  int fd() const;
  // Reads every event already received. Call before deciding and before sleeping.
  void pump();
  // Why capture cannot go on (the window was closed, the connection broke); nothing while it can.
  std::optional<Error> fatal() const;
  // Whether something changed since the last frame (it may still turn out invisible).
  bool pending() const;
  // Whether the pointer is followed; then pollPointer() is due now and then.
  bool followsPointer() const { return cursor_ != nullptr; }
  // Notes a pointer that moved without motion events (a warp). One round trip.
  void pollPointer();
  // A frame of the current picture: complete when something visible changed or `force`
  // (the once-a-second frame), idle when nothing did; nothing when every buffer is held
  // downstream (the frame is dropped; the change is delivered with the next one).
  std::optional<VideoFrame> frame(MonoTime now, bool force);

  const ShmFramePool& pool() const { return *pool_; }
  X11Connection& connection() { return *conn_; }

 private:
  struct Info {
    bool known = false;
    bool drawable = true;
    bool included = false;
  };
  CaptureScene(std::unique_ptr<X11Connection> conn, const CaptureTarget& target);
  Result<void> setUp();
  Info& infoFor(const WindowStack::Entry& entry);
  bool decideIncluded(const WindowStack::Entry& entry);
  void rebuildLayers();
  // Whether frames can be read from the screen itself (see screenRead_).
  bool screenReadable();
  // The parts of frame(). Whether any window reported damage, which joins dirty_.
  bool collectDamage();
  // The cursor when it shows on the source; `changed` when it differs from the one drawn
  // where either shows.
  std::optional<Compositor::Cursor> visibleCursor(bool& changed);
  // Draws what changed into the output; false when the compose failed.
  bool drawChanges(const std::optional<Compositor::Cursor>& cursor, bool layoutChanged);
  // The output as a frame of the pool; nothing when every buffer is held downstream.
  std::optional<VideoFrame> readFrame(MonoTime now);
  // Sets what the picture shows where no window is: the desktop as the screen shows it.
  void showDesktop();
  // The output rows that `dirty_` and the cursor's old and new places cover.
  std::optional<std::pair<int, int>> dirtyRows(const std::optional<Compositor::Cursor>& cursor);
  // Compares a frame just read with the one delivered last: a picture drawn again as it
  // was keeps its content id, and a changed one names only the rows that differ.
  void narrowToDifferences(VideoFrame& f);
  void handleTargetEvent(const XEvent& ev);
  // Redraws what an opacity change or a compositing manager coming or going alters.
  void handleOpacityChange(const WindowOpacities::Change& change);
  void addDirty(const PixelRect& rootRect);

  std::unique_ptr<X11Connection> conn_;
  CaptureTarget target_;
  int damageBase_ = 0, fixesBase_ = 0, xiOpcode_ = 0;
  std::unique_ptr<WindowStack> stack_;
  std::unique_ptr<WindowOpacities> opacities_;
  std::unique_ptr<DamageTracker> damage_;
  std::unique_ptr<Compositor> compositor_;
  std::unique_ptr<DesktopBackdrop> backdrop_;
  std::unique_ptr<CursorSource> cursor_;
  std::unique_ptr<ShmFramePool> pool_;
  std::unordered_map<Window, Info> info_;
  std::vector<Compositor::Layer> layers_;
  Window targetFrame_ = 0;  // window capture: the top-level holding the window
  bool layoutDirty_ = true;
  bool redeliver_ = false;       // the last change was dropped: read back again
  std::uint64_t contentId_ = 0;  // names the output's current pixels (VideoFrame::contentId)
  // What the compose that made them changed in the picture before (VideoFrame::changedRows).
  std::optional<VideoFrame::ChangedRows> changedRows_;
  std::optional<Compositor::Cursor> drawnCursor_;
  // A display recording without a compositing manager reads the screen itself, which the
  // server keeps up to date, and composes only what lies under the windows it leaves out
  // (this process's own) and the cursor: one copy of the screen a frame instead of two.
  bool screenRead_ = false;
  std::vector<PixelRect> leftOut_;  // viewable windows of the screen part that the picture leaves out
  std::vector<PixelRect> patches_;  // root coordinates: composed areas of the last screen read
  // The frame delivered last, whose buffer the keep-alive frames of a still picture reuse.
  std::optional<VideoFrame> lastDelivered_;
  XserverRegion dirty_ = None;
  std::optional<std::string> fatal_;
};

}  // namespace quillory::lnx
