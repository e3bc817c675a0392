#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/MediaSamples.hpp"
#include "platform/linux/x11/WindowTree.hpp"
#include "platform/linux/x11/X11Connection.hpp"

namespace quillory::lnx {

// Frame buffers in System V shared memory that the X server fills directly
// (XShmGetImage: about 0.4 ms for 1080p, where XGetImage takes 80). A frame handed
// downstream holds its buffer until its last reference goes; when every buffer is held,
// read() has nowhere to put a picture and the frame is dropped at the source. Buffers are
// made on demand, up to the capacity, so a consumer that keeps up costs two or three.
//
// read() runs on the capture thread; buffers return from any thread.
class ShmFramePool {
 public:
  ShmFramePool(X11Connection& conn, int width, int height, int capacity);
  ~ShmFramePool();
  ShmFramePool(const ShmFramePool&) = delete;
  ShmFramePool& operator=(const ShmFramePool&) = delete;

  // Makes the first buffer now, so that a system without usable shared memory (no MIT-SHM
  // across this connection, a tiny shmmax) fails the start instead of never delivering.
  bool prepare();

  // Reads `drawable` (a 32-bit pixmap of the pool's size) into a free buffer. Nothing when
  // every buffer is held downstream or the read failed.
  std::optional<VideoFrame> read(Drawable drawable, MonoTime presentationTime);

  // Whether readScreen() works: the screen's pixels have the buffers' layout (32 bits,
  // 8 bits a colour in BGRA order).
  bool canReadScreen() const { return screenVisual_ != nullptr; }
  // Reads `source` (root coordinates, the pool's size) of the screen itself into a free
  // buffer, then copies each of `patches` (buffer coordinates) over it from the same
  // place of `patchFrom` (a 32-bit pixmap of the pool's size). The fourth byte of a
  // pixel read from the screen is undefined (the screen has no alpha). Nothing as read().
  std::optional<VideoFrame> readScreen(const PixelRect& source, Drawable patchFrom,
                                       const std::vector<PixelRect>& patches, MonoTime presentationTime);

  int buffersMade() const;
  int buffersHeld() const;

 private:
  struct Segment;
  struct Shared;
  std::shared_ptr<Segment> makeSegment();
  // A buffer no frame holds (made if there is room), or -1.
  int freeSegment();
  // The frame for buffer `index`, which now holds a picture.
  VideoFrame lease(int index, MonoTime presentationTime);

  X11Connection& conn_;
  int width_, height_, capacity_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_ptr<Segment>> segments_;
  Visual* screenVisual_ = nullptr;
  int screenDepth_ = 0;
};

}  // namespace quillory::lnx
