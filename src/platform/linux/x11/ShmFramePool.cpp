/*
 * Keeps a growing list of System V shared-memory segments, each attached to the X server and
 * wrapped in an XImage, and hands them out as VideoFrames. The held flags live in a separately
 * shared object, so a frame's deleter can clear its flag from any thread, even after the pool is
 * gone. read() and readScreen() pick a free segment through freeSegment(), let the server fill it
 * and call lease() to mark it held and build the frame. prepare() makes the first segment up
 * front; the destructor detaches every segment from the server.
 */
#include "platform/linux/x11/ShmFramePool.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/Guarded.hpp"

namespace quillory::lnx {

// One buffer: the attach info, a 32-bit XImage over the shared memory and, once needed, a
// screen-depth XImage over the same bytes.
struct ShmFramePool::Segment {
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  XImage* screenImage = nullptr;  // the same memory, in the screen's depth (made on first use)
  std::size_t bytes = 0;
  ~Segment() {
    for (XImage* i : {image, screenImage}) {
      if (!i) continue;
      i->data = nullptr;  // the memory is the segment's, not Xlib's
      XDestroyImage(i);
    }
    // shmaddr is null before shmat and -1 after a failed one; only a real mapping is detached.
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
  }
};

// What buffers returning from other threads touch; outlives the pool if a frame does.
struct ShmFramePool::Shared {
  // held[i] is true while a frame leases segments_[i]; the vector grows in step with segments_.
  Guarded<std::vector<bool>> held;  // by segment index
};

ShmFramePool::ShmFramePool(X11Connection& conn, int width, int height, int capacity)
    : conn_(conn), width_(width), height_(height), capacity_(capacity), shared_(std::make_shared<Shared>()) {
  Display* dpy = conn_.display();
  const int screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  const int depth = DefaultDepth(dpy, screen);
  int count = 0;
  bool thirtyTwoBits = false;
  if (XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count)) {
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == depth) thirtyTwoBits = formats[i].bits_per_pixel == 32;
    XFree(formats);
  }
  // The screen is read straight into the buffers only when the default visual is true colour with
  // red in the third byte and the server writes little-endian. That puts blue, green, red in
  // memory order, the BGRA layout frames report.
  if (thirtyTwoBits && visual->c_class == TrueColor && visual->red_mask == 0xFF0000 &&
      visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF && ImageByteOrder(dpy) == LSBFirst) {
    screenVisual_ = visual;
    screenDepth_ = depth;
  }
}

ShmFramePool::~ShmFramePool() {
  // With the connection broken no request can be sent; each segment's own destructor still unmaps
  // its memory.
  if (conn_.broken()) return;
  // Frames still held downstream keep their memory mapped (Segment owns the mapping); the
  // server only lets go of its side.
  X11Trap trap(conn_);
  for (auto& s : segments_) XShmDetach(conn_.display(), &s->info);
  trap.sync();
}

std::shared_ptr<ShmFramePool::Segment> ShmFramePool::makeSegment() {
  auto seg = std::make_shared<Segment>();
  Display* dpy = conn_.display();
  XVisualInfo vi{};
  // A 32-bit TrueColor visual when the screen has one, else the default visual; the image is made
  // at depth 32 either way.
  Visual* visual = XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &vi)
                       ? vi.visual
                       : DefaultVisual(dpy, DefaultScreen(dpy));
  // The image is made with no data; the shared memory is set as its data once it is mapped.
  seg->image = XShmCreateImage(dpy, visual, 32, ZPixmap, nullptr, &seg->info, width_, height_);
  if (!seg->image) return nullptr;
  // Sized by the image's row stride, which may exceed width times four.
  seg->bytes = static_cast<std::size_t>(seg->image->bytes_per_line) * height_;
  seg->info.shmid = shmget(IPC_PRIVATE, seg->bytes, IPC_CREAT | 0600);
  if (seg->info.shmid < 0) return nullptr;
  seg->info.shmaddr = static_cast<char*>(shmat(seg->info.shmid, nullptr, 0));
  if (seg->info.shmaddr == reinterpret_cast<char*>(-1)) {
    // A segment that cannot be mapped is removed at once.
    shmctl(seg->info.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  seg->image->data = seg->info.shmaddr;
  seg->info.readOnly = False;
  X11Trap trap(conn_);
  XShmAttach(dpy, &seg->info);
  bool failed = trap.failed();
  // Marked for removal now: the kernel frees it when both sides have let go, even if we crash.
  shmctl(seg->info.shmid, IPC_RMID, nullptr);
  // On a failed attach, returning null drops seg, and its destructor unmaps our side; the removal
  // was already scheduled above.
  if (failed) return nullptr;
  return seg;
}

bool ShmFramePool::prepare() {
  // Once any segment exists, prepare() does nothing more.
  if (!segments_.empty()) return true;
  auto seg = makeSegment();
  if (!seg) return false;
  segments_.push_back(seg);
  shared_->held.with([](auto& held) { held.push_back(false); });
  return true;
}

int ShmFramePool::freeSegment() {
  // Scans under the lock, so a buffer released on another thread is seen; the lowest free index
  // wins, keeping reuse on the first buffers.
  int free = shared_->held.with([&](const auto& held) {
    for (std::size_t i = 0; i < segments_.size(); ++i)
      if (!held[i]) return static_cast<int>(i);
    return -1;
  });
  if (free >= 0) return free;
  // At capacity with every buffer held, the caller drops the frame instead of waiting.
  if (static_cast<int>(segments_.size()) >= capacity_) return -1;  // all held: drop
  auto seg = makeSegment();
  if (!seg) return -1;
  segments_.push_back(seg);
  shared_->held.with([](auto& held) { held.push_back(false); });
  return static_cast<int>(segments_.size()) - 1;
}

std::optional<VideoFrame> ShmFramePool::read(Drawable drawable, MonoTime presentationTime) {
  int index = freeSegment();
  if (index < 0) return std::nullopt;
  // segments_ only grows, so the index stays valid for the pool's lifetime.
  auto& seg = segments_[static_cast<std::size_t>(index)];
  X11Trap trap(conn_);
  Bool ok = XShmGetImage(conn_.display(), drawable, seg->image, 0, 0, AllPlanes);
  // On failure the segment stays unheld and is reused next time.
  if (!ok || trap.replyFailed()) return std::nullopt;
  return lease(index, presentationTime);
}

std::optional<VideoFrame> ShmFramePool::readScreen(const PixelRect& source, Drawable patchFrom,
                                                   const std::vector<PixelRect>& patches,
                                                   MonoTime presentationTime) {
  // Screen reads need the matching visual and a source exactly the pool's size, since every buffer
  // is fixed at that size.
  if (!screenVisual_ || source.width != width_ || source.height != height_) return std::nullopt;
  int index = freeSegment();
  if (index < 0) return std::nullopt;
  auto& seg = segments_[static_cast<std::size_t>(index)];
  Display* dpy = conn_.display();
  // The screen-depth image over the same memory is made once per segment and kept.
  if (!seg->screenImage) {
    seg->screenImage = XShmCreateImage(dpy, screenVisual_, screenDepth_, ZPixmap, seg->info.shmaddr,
                                       &seg->info, width_, height_);
    // Rows must have the 32-bit image's stride, which frames report and patches are written with;
    // otherwise the image is dropped and made again on the next call.
    if (seg->screenImage && seg->screenImage->bytes_per_line != seg->image->bytes_per_line) {
      seg->screenImage->data = nullptr;
      XDestroyImage(seg->screenImage);
      seg->screenImage = nullptr;
    }
    if (!seg->screenImage) return std::nullopt;
  }
  X11Trap trap(conn_);
  if (!XShmGetImage(dpy, conn_.root(), seg->screenImage, source.x, source.y, AllPlanes) || trap.replyFailed())
    return std::nullopt;
  const int stride = seg->image->bytes_per_line;
  for (const PixelRect& r : patches) {
    // Patches are clipped to the buffer; one fully outside is skipped. Example: 90,90,20,20 in a
    // 100×100 pool becomes 90,90,10,10.
    PixelRect in = r.intersected({0, 0, width_, height_});
    if (in.empty()) continue;
    XImage* part = XGetImage(dpy, patchFrom, in.x, in.y, static_cast<unsigned>(in.width),
                             static_cast<unsigned>(in.height), AllPlanes, ZPixmap);
    // A patch that fails or is not 32 bits a pixel fails the whole read; the segment stays unheld.
    if (!part || trap.replyFailed() || part->bits_per_pixel != 32) {
      if (part) XDestroyImage(part);
      return std::nullopt;
    }
    // Copies row by row because the patch image's stride differs from the buffer's; each pixel is
    // four bytes.
    for (int row = 0; row < in.height; ++row)
      std::memcpy(
          seg->info.shmaddr + static_cast<std::ptrdiff_t>(in.y + row) * stride + std::ptrdiff_t(in.x) * 4,
          part->data + static_cast<std::ptrdiff_t>(row) * part->bytes_per_line,
          static_cast<std::size_t>(in.width) * 4);
    XDestroyImage(part);
  }
  return lease(index, presentationTime);
}

VideoFrame ShmFramePool::lease(int index, MonoTime presentationTime) {
  auto& seg = segments_[static_cast<std::size_t>(index)];
  // Marked held before the frame exists, so the next freeSegment() does not pick it again.
  shared_->held.with([index](auto& held) { held[static_cast<std::size_t>(index)] = true; });
  // The lease: the last copy of the frame hands the buffer back.
  std::weak_ptr<Shared> weak = shared_;
  // A handle whose deleter only clears the held flag. The captured seg keeps the segment mapped
  // until the last copy of the frame goes, and weak skips the flag once the pool's shared state is
  // gone.
  auto lease = std::shared_ptr<Segment>(seg.get(), [seg, weak, index](Segment*) {
    if (auto shared = weak.lock())
      shared->held.with([index](auto& held) { held[static_cast<std::size_t>(index)] = false; });
  });
  VideoFrame frame;
  frame.status = static_cast<std::int64_t>(FrameStatus::complete);
  frame.presentationTime = presentationTime;
  frame.width = width_;
  frame.height = height_;
  frame.bytesPerRow = seg->image->bytes_per_line;
  frame.pixelFormat = PixelFormat::bgra;
  // The aliasing constructor shares lease's count, so the pixel pointer on its own also holds the
  // buffer.
  frame.pixels =
      std::shared_ptr<const std::uint8_t>(lease, reinterpret_cast<const std::uint8_t*>(seg->info.shmaddr));
  frame.nativeHandle = lease;
  return frame;
}

int ShmFramePool::buffersMade() const { return static_cast<int>(segments_.size()); }

int ShmFramePool::buffersHeld() const {
  // The number of buffers currently leased to frames, counted under the lock.
  return shared_->held.with(
      [](const auto& held) { return static_cast<int>(std::ranges::count(held, true)); });
}

}  // namespace quillory::lnx
