#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "platform/Error.hpp"
#include "platform/MediaSamples.hpp"

namespace quillory::lnx {

// Reads one PipeWire video node (a screen cast the portal started) on a thread loop of its
// own ("q.pipewire") and turns its buffers into frames of a fixed size.
//
// Buffers: shared memory only (MemFd, MemPtr), which every compositor can give and all a
// machine without a GPU gets. DMA-BUF would come through the same buffer path once a
// frame can be imported (EGL/GBM); until then it is not offered, so a compositor that
// prefers it falls back to shared memory.
//
// Frames follow the X11 capture's rules: at most one per interval on a fixed grid, a
// `complete` frame at least once a second while the picture stands still (the same content
// id, the same buffer), the cursor from the stream's metadata drawn in by us, and the rows
// that the stream's damage and the cursor's moves touch named as the changed rows.
class PipeWireStream {
 public:
  struct Options {
    // Pixels of each frame. Both 0: the size of the area the first picture shows (a
    // window's crop), evened (screencast::ownFrameSize), kept for the stream's life.
    int outputWidth = 0, outputHeight = 0;
    std::chrono::nanoseconds interval{16'666'667};
    int poolSize = 8;
    bool cursorAsMetadata = false;
  };
  struct Callbacks {
    // Each frame, on the PipeWire thread.
    std::function<void(VideoFrame)> frame;
    // Once, on the PipeWire thread, when frames of a known size can flow: when the first
    // format is agreed, or for a stream sized by its source at its first picture.
    std::function<void(FrameSize)> streaming;
    // At most once, on the PipeWire thread, when the stream can deliver no more: the node
    // went away (the share ended), PipeWire failed or its connection broke.
    std::function<void(Error)> ended;
  };

  // Any thread. Connects over `fd` (taken over, closed on failure too) to `nodeID`.
  static Result<std::unique_ptr<PipeWireStream>> connect(int fd, std::uint32_t nodeID, Options options,
                                                         Callbacks callbacks);
  // Any thread but the PipeWire thread: disconnects and joins the thread. No callback runs
  // after it.
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  struct Impl;

 private:
  explicit PipeWireStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillory::lnx
