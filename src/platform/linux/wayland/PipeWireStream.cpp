/*
 * Receives a screen cast's video over PipeWire on a thread loop of its own and turns each buffer
 * into fixed-size frames for downstream. connect builds the loop, context, core, a timer and the
 * stream under the loop lock, offers the four raw formats it can convert, and registers static
 * event tables whose callbacks all reach Impl through the `data` pointer. When a format is agreed,
 * Impl asks for buffer metas: header, damage, crop and, optionally, cursor. Each process call
 * keeps only the newest buffer and converts its damaged rows into the cursor-free picture `clean`.
 * deliverWhenDue copies that picture into a pooled buffer, draws the cursor and hands the frame
 * on, paced by the interval and by a one-second heartbeat through the timer. The destructor takes
 * everything down under the loop lock before it stops the thread.
 */
#include "platform/linux/wayland/PipeWireStream.hpp"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Log.hpp"
#include "platform/ScreenCast.hpp"

namespace quillory::lnx {
namespace {

using namespace std::chrono_literals;
namespace sc = screencast;

constexpr auto kHeartbeat = 1s;  // a movie lasts as long as its recording only if frames keep coming
// Upper bound for either side, both for a requested output size in connect and for the size range
// offered to the compositor.
constexpr int kLargestSide = 16384;
constexpr int kLargestCursor = 1024;  // what a compositor may send; smaller offers get no cursor at all
// The number of damage rectangles asked for per buffer: the VideoDamage meta is sized to hold up
// to this many spa_meta_region entries.
constexpr int kDamageAreas = 16;

// Bytes of a cursor meta carrying a square bitmap of `side` pixels at 4 bytes each, after the
// cursor and bitmap headers; e.g. side 64 gives the two header sizes plus 64*64*4 = 16384 bytes.
constexpr std::size_t cursorMetaSize(int side) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<std::size_t>(side) * side * 4;
}

// Steady-clock time as a MonoTime, used both for frame presentation times and as the absolute
// deadline handed to armTimer.
MonoTime monoNow() {
  return std::chrono::duration_cast<MonoTime>(std::chrono::steady_clock::now().time_since_epoch());
}

// Maps the four 32-bit SPA formats offered in connect to the converter's layouts. Any other format
// gives nothing: `layout` stays empty and takeBuffer then ignores pixel data, and a cursor bitmap
// in such a format is skipped.
std::optional<sc::PixelLayout> layoutOf(std::uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
      return sc::PixelLayout::bgrx;
    case SPA_VIDEO_FORMAT_BGRA:
      return sc::PixelLayout::bgra;
    case SPA_VIDEO_FORMAT_RGBx:
      return sc::PixelLayout::rgbx;
    case SPA_VIDEO_FORMAT_RGBA:
      return sc::PixelLayout::rgba;
    default:
      return std::nullopt;
  }
}

// Content ids are unique in the process: one counter for every stream.
std::atomic<std::uint64_t> nextContentId{1};

// Frame buffers handed downstream; a slot comes back when the last copy of its frame goes.
class FramePool {
 public:
  // Has at least one slot even when asked for zero or fewer. Every slot is sized once to a whole
  // frame and never resized, so a new frame size means a new pool (allocateFrames) rather than a
  // changed one.
  FramePool(int slots, std::size_t bytes) : slots_(static_cast<std::size_t>(std::max(1, slots))) {
    for (auto& s : slots_) s.bytes.resize(bytes);
  }
  // Claims the first free slot with a compare-and-swap, so a slot released on another thread at
  // the same moment cannot be given out twice. The returned pointer frees nothing: its deleter
  // only marks the slot free, and the captured `pool` keeps the slot vector alive even after Impl
  // has moved on to a new pool.
  static std::shared_ptr<std::uint8_t> acquire(const std::shared_ptr<FramePool>& pool) {
    for (auto& s : pool->slots_) {
      bool expected = false;
      if (s.busy.compare_exchange_strong(expected, true))
        return std::shared_ptr<std::uint8_t>(s.bytes.data(), [pool, slot = &s](std::uint8_t*) {
          slot->busy = false;  // `pool` keeps the slot's memory until then
        });
    }
    return nullptr;  // every buffer is held downstream: this frame is dropped
  }

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    // Set while a delivered frame's pixels still point into this slot; cleared only by the deleter
    // made in acquire.
    std::atomic<bool> busy{false};
  };
  std::vector<Slot> slots_;
};

}  // namespace

// All of a stream's state. The event tables pass a pointer to it as `data`, so it must stay at one
// address for the stream's life, which the unique_ptr inside PipeWireStream provides.
struct PipeWireStream::Impl {
  Options options;
  Callbacks callbacks;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  // These hooks stay registered while the core and the stream exist; the destructor removes them
  // first, so that no event reaches a half-destroyed Impl.
  spa_hook coreListener{};
  spa_hook streamListener{};
  // Loop timer that drives delivery when no buffer arrives: onTimer calls deliverWhenDue at
  // whatever deadline armTimer set last.
  spa_source* timer = nullptr;

  // PipeWire thread only, from here on.
  std::optional<sc::PixelLayout> layout;
  // Size of the incoming buffers as negotiated, in pixels; takeBuffer checks each buffer's memory
  // against it.
  int sourceWidth = 0, sourceHeight = 0;
  sc::SourceRect shown;  // the part of the buffer the frames show (a window's crop)
  // Bytes per row of the output frames: four per pixel, with no padding.
  int stride = 0;
  std::vector<std::uint8_t> clean;  // the picture without the cursor, output-sized
  std::shared_ptr<FramePool> pool;
  // haveContent: some picture has been converted; dirty: the picture or the cursor changed since
  // the last delivered frame; streamingTold and endTold make those callbacks fire at most once.
  bool haveContent = false, dirty = false, streamingTold = false, endTold = false, wasStreaming = false;
  // Rows changed since the last delivered frame; nothing: unknown (convert all).
  std::optional<sc::Rows> pendingRows = sc::Rows{};
  std::optional<sc::CursorImage> cursor;
  bool cursorShown = false;
  int cursorX = 0, cursorY = 0;  // source pixels
  sc::Rows drawnCursorRows;      // in the frame delivered last
  // Copy of the last frame sent, reused for heartbeats and as the base id of changedRows. Its
  // pixels keep that pool slot busy until the next frame replaces it, so the pool has one slot
  // fewer for downstream.
  std::optional<VideoFrame> lastDelivered;
  // nextFrame is the earliest time a fresh frame may go out; lastComplete is when any frame last
  // went out, and starts the heartbeat period.
  MonoTime nextFrame{}, lastComplete{};

  // Checks only the width, since connect accepts a zero width only together with a zero height.
  bool sizedBySource() const { return options.outputWidth == 0; }

  // Reports the output size once. A fixed-size stream calls it on entering STREAMING, a
  // source-sized one from takeBuffer once its picture gives the size.
  void tellStreaming() {
    if (streamingTold) return;
    streamingTold = true;
    if (callbacks.streaming) callbacks.streaming({options.outputWidth, options.outputHeight});
  }

  // The frame buffers, once the frame size is known.
  void allocateFrames(FrameSize size) {
    // Replaces `clean` and `pool` outright, while frames still held downstream keep the old pool
    // alive through their deleters. E.g. 1920x1080 gives a stride of 7680 and 7680*1080 = 8294400
    // bytes per frame.
    options.outputWidth = size.width;
    options.outputHeight = size.height;
    stride = size.width * 4;
    const std::size_t frameBytes = static_cast<std::size_t>(stride) * size.height;
    clean.assign(frameBytes, 0);
    pool = std::make_shared<FramePool>(options.poolSize, frameBytes);
  }

  // Reports the end at most once, whichever of state change or core error comes first.
  void end(Error error) {
    if (endTold) return;
    endTold = true;
    if (callbacks.ended) callbacks.ended(std::move(error));
  }

  // Arms the timer at an absolute MonoTime, split into seconds and remainder; e.g. 2.5 s becomes
  // {2, 500000000}. Each call replaces the previous deadline, so only the latest armTimer counts.
  void armTimer(MonoTime at) {
    auto ns = at.count();
    timespec value{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;  // zero would disarm it
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value, nullptr, true);
  }

  // Runs when the format is agreed or renegotiated. A format outside the four known layouts leaves
  // `layout` empty, and buffers are then ignored until a known format comes.
  void formatChanged(const spa_pod* param) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    layout = layoutOf(info.format);
    sourceWidth = static_cast<int>(info.size.width);
    sourceHeight = static_cast<int>(info.size.height);
    log::debug(log::domain::wayland, "screen stream format %u, %dx%d", info.format, sourceWidth,
               sourceHeight);
    pendingRows.reset();  // a new size redraws everything

    // All the params point into this stack buffer, which must hold all five objects; they are used
    // only within this call.
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[5];
    // Shared memory only; MemFd buffers become readable through `data` because connect asks for
    // MAP_BUFFERS.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // Damage meta with room for up to kDamageAreas regions and at least one; damageOf stops at the
    // first invalid region, so a partly filled meta is read correctly.
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kDamageAreas, sizeof(spa_meta_region),
                                 sizeof(spa_meta_region) * kDamageAreas)));
    // Cursor meta sized for a 64-pixel bitmap by default, acceptable anywhere from 1 to
    // kLargestCursor pixels square.
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1), cursorMetaSize(kLargestCursor))));
    params[4] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    // Without cursor metadata the crop param moves into slot 3 and only four params go out, so no
    // cursor meta is requested.
    if (!options.cursorAsMetadata) params[3] = params[4];
    pw_stream_update_params(stream, params, options.cursorAsMetadata ? 5 : 4);
  }

  // Reads the newest buffer (older ones queued meanwhile are given back unread: their
  // changes are in the newest picture, but not in its damage, so everything counts).
  void process() {
    pw_buffer* newest = nullptr;
    bool skipped = false;
    // Drains the queue: each earlier buffer goes back as soon as a newer one arrives, so at most
    // one is held, and `skipped` records that intermediate pictures were missed.
    while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
      if (newest) {
        pw_stream_queue_buffer(stream, newest);
        skipped = true;
      }
      newest = b;
    }
    if (!newest) return;
    // The buffer is queued back only after its pixels are converted into `clean`, since its data
    // is read only while it is held.
    takeBuffer(*newest->buffer, skipped);
    pw_stream_queue_buffer(stream, newest);
    // Delivery is decided on every buffer, even one that changed nothing visible, which keeps the
    // pacing and heartbeat timer armed.
    deliverWhenDue(monoNow());
  }

  void takeBuffer(spa_buffer& buf, bool skipped) {
    // The cursor meta is read before any pixel checks, so cursor-only buffers (with an empty
    // chunk) still move the cursor.
    if (options.cursorAsMetadata) takeCursor(buf);
    if (!layout || buf.n_datas < 1) return;
    const spa_data& d = buf.datas[0];
    if (!d.data || !d.chunk || d.chunk->size == 0) return;  // a cursor-only update
    if (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) return;
    const int rowBytes = sourceWidth * 4;
    const int srcStride = d.chunk->stride > 0 ? d.chunk->stride : rowBytes;
    // The last row needs only rowBytes, not a whole stride. E.g. width 100, height 10, stride 448:
    // needed = 448*9 + 400 = 4432 bytes past the chunk offset, which must fit within maxsize.
    const std::size_t needed = static_cast<std::size_t>(srcStride) * (sourceHeight - 1) + rowBytes;
    if (sourceWidth <= 0 || sourceHeight <= 0 || srcStride < rowBytes || d.chunk->offset > d.maxsize ||
        needed > d.maxsize - d.chunk->offset) {
      log::debug(log::domain::wayland, "screen buffer too small for its format: dropped");
      return;
    }
    const sc::SourceRect area = sc::shownArea(cropOf(buf), sourceWidth, sourceHeight);
    // Sizes the frames from the shown area of the picture that reaches this point; tellStreaming
    // itself reports only the first time.
    if (sizedBySource()) {
      allocateFrames(sc::ownFrameSize(area));
      log::debug(log::domain::wayland, "screen frames sized by their source: %dx%d", options.outputWidth,
                 options.outputHeight);
      tellStreaming();
    }
    if (area != shown) {
      shown = area;
      skipped = true;  // the picture moved within the frame: all of it is new
    }
    std::vector<sc::SourceRect> damage = damageOf(buf);
    // Damage comes in buffer coordinates and is moved to the shown area's origin before rows are
    // computed.
    for (auto& r : damage) {
      r.x -= area.x;
      r.y -= area.y;
    }
    std::optional<sc::Rows> rows;
    // Rows come from damage only when no picture was skipped and a picture already exists;
    // otherwise the whole output is converted.
    if (!skipped && haveContent)
      rows = sc::damagedRows(damage, area.width, area.height, options.outputWidth, options.outputHeight);
    // No rows means convert everything: the band then covers rows 0 to outputHeight.
    const sc::Rows band = rows.value_or(sc::Rows{0, options.outputHeight});
    if (band.empty()) return;  // damage says nothing visible changed
    // Points at the shown area's top-left pixel within the mapped buffer, at four bytes per pixel.
    const auto* first = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset +
                        static_cast<std::size_t>(area.y) * srcStride + static_cast<std::size_t>(area.x) * 4;
    const sc::PlaneView view{first, area.width, area.height, srcStride, *layout};
    sc::convertInto(view, clean.data(), options.outputWidth, options.outputHeight, stride, band.top,
                    band.bottom);
    haveContent = true;
    dirty = true;
    // Changed rows accumulate across buffers until a frame goes out; once any buffer's rows are
    // unknown, pendingRows stays unknown until deliverWhenDue resets it.
    if (pendingRows && rows)
      pendingRows = sc::unite(*pendingRows, *rows);
    else
      pendingRows.reset();
  }

  // Gives the crop only when the buffer carries a valid VideoCrop meta of the expected size;
  // otherwise nothing.
  static std::optional<sc::SourceRect> cropOf(spa_buffer& buf) {
    auto* crop = static_cast<spa_meta_region*>(
        spa_buffer_find_meta_data(&buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    if (!crop || !spa_meta_region_is_valid(crop)) return std::nullopt;
    return sc::SourceRect{crop->region.position.x, crop->region.position.y,
                          static_cast<int>(crop->region.size.width),
                          static_cast<int>(crop->region.size.height)};
  }

  // Collects the damage regions in buffer coordinates, stopping at the first invalid entry; no
  // damage meta gives an empty list.
  std::vector<sc::SourceRect> damageOf(spa_buffer& buf) {
    std::vector<sc::SourceRect> out;
    spa_meta* meta = spa_buffer_find_meta(&buf, SPA_META_VideoDamage);
    if (!meta) return out;
    spa_meta_region* region = nullptr;
    spa_meta_for_each(region, meta) {
      if (!spa_meta_region_is_valid(region)) break;
      out.push_back({region->region.position.x, region->region.position.y,
                     static_cast<int>(region->region.size.width),
                     static_cast<int>(region->region.size.height)});
    }
    return out;
  }

  // Updates the cursor position and, when the meta carries a bitmap, its image; the image is kept
  // across buffers that bring only a position.
  void takeCursor(spa_buffer& buf) {
    spa_meta* meta = spa_buffer_find_meta(&buf, SPA_META_Cursor);
    if (!meta || meta->size < sizeof(spa_meta_cursor)) return;
    auto* c = static_cast<spa_meta_cursor*>(meta->data);
    if (!spa_meta_cursor_is_valid(c)) {
      // The pointer left the recorded source.
      if (cursorShown) dirty = true;
      cursorShown = false;
      return;
    }
    // Follows the bitmap only when its header lies within the meta's size, and its pixels only
    // when they start after that header and within the meta.
    if (c->bitmap_offset >= sizeof(spa_meta_cursor) &&
        c->bitmap_offset + sizeof(spa_meta_bitmap) <= meta->size) {
      auto* bitmap = SPA_PTROFF(c, c->bitmap_offset, spa_meta_bitmap);
      const std::size_t start = c->bitmap_offset + std::size_t(bitmap->offset);
      if (spa_meta_bitmap_is_valid(bitmap) && bitmap->offset >= sizeof(spa_meta_bitmap) &&
          start <= meta->size) {
        if (auto bitmapLayout = layoutOf(bitmap->format)) {
          auto image = sc::cursorFromBitmap(SPA_PTROFF(bitmap, bitmap->offset, std::uint8_t),
                                            meta->size - start, static_cast<int>(bitmap->size.width),
                                            static_cast<int>(bitmap->size.height), bitmap->stride,
                                            *bitmapLayout, c->hotspot.x, c->hotspot.y);
          // A bitmap that cursorFromBitmap rejects leaves the previous image in place.
          if (image) cursor = std::move(image);
        }
      }
    }
    // A nonzero bitmap_offset means a new image came with this buffer, so the frame is redrawn
    // even without movement.
    if (!cursorShown || c->position.x != cursorX || c->position.y != cursorY || c->bitmap_offset)
      dirty = true;
    cursorShown = true;
    cursorX = c->position.x;
    cursorY = c->position.y;
  }

  // Decides whether a frame goes out now and leaves the timer armed for the next decision. Without
  // changes it waits for the heartbeat; with changes it waits for the next grid slot.
  void deliverWhenDue(MonoTime now) {
    if (!haveContent) return;
    const bool heartbeat = now - lastComplete >= kHeartbeat;
    if (!dirty && !heartbeat) return armTimer(lastComplete + kHeartbeat);
    if (now < nextFrame) return armTimer(nextFrame);
    // On a grid of the interval, as the X11 capture keeps it.
    nextFrame = std::max(nextFrame + options.interval, now + options.interval / 2);
    // A heartbeat with nothing changed resends the previous frame with a new time, the same
    // content id and pixels, and no changed rows.
    if (!dirty && lastDelivered) {
      VideoFrame again = *lastDelivered;
      again.presentationTime = now;
      again.changedRows.reset();
      lastComplete = now;
      if (callbacks.frame) callbacks.frame(std::move(again));
      return armTimer(lastComplete + kHeartbeat);
    }
    auto pixels = FramePool::acquire(pool);
    // No free slot: try again one interval later; `dirty` stays set, so the change is not lost.
    if (!pixels) return armTimer(now + options.interval);
    std::memcpy(pixels.get(), clean.data(), clean.size());
    sc::Rows cursorRows;
    if (cursorShown && cursor) {
      // placeInside gives where the shown area sits in the output, and the cursor's offset within
      // the shown area is scaled into it. E.g. shown 1000 wide at x 0 and placed 500 wide at x 10:
      // cursor x 400 lands at 10 + 400*500/1000 = 210.
      const auto p = sc::placeInside(shown.width, shown.height, options.outputWidth, options.outputHeight);
      const int x = p.x + (shown.width > 0 ? (cursorX - shown.x) * p.width / shown.width : 0);
      const int y = p.y + (shown.height > 0 ? (cursorY - shown.y) * p.height / shown.height : 0);
      cursorRows =
          sc::drawCursor(pixels.get(), options.outputWidth, options.outputHeight, stride, *cursor, x, y);
    }
    VideoFrame f;
    f.status = static_cast<std::int64_t>(FrameStatus::complete);
    f.presentationTime = now;
    f.width = options.outputWidth;
    f.height = options.outputHeight;
    f.bytesPerRow = stride;
    f.pixels = std::move(pixels);
    f.contentId = nextContentId++;
    // The changed rows cover the content changes plus the rows where the cursor was and now is,
    // relative to the previous frame's id; with unknown pending rows or no previous frame they
    // stay unset.
    if (lastDelivered && pendingRows) {
      const sc::Rows changed = sc::unite(sc::unite(*pendingRows, drawnCursorRows), cursorRows);
      f.changedRows = VideoFrame::ChangedRows{lastDelivered->contentId, changed.top, changed.bottom};
    }
    // Remembered so that the next frame also marks the rows the cursor leaves.
    drawnCursorRows = cursorRows;
    pendingRows = sc::Rows{};
    dirty = false;
    lastComplete = now;
    lastDelivered = f;
    if (callbacks.frame) callbacks.frame(std::move(f));
    armTimer(lastComplete + kHeartbeat);
  }

  // Static trampolines for the C event tables; `data` is the Impl registered in connect.
  static void onProcess(void* data) { static_cast<Impl*>(data)->process(); }
  static void onTimer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    self->deliverWhenDue(monoNow());
  }
  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    if (param && id == SPA_PARAM_Format) static_cast<Impl*>(data)->formatChanged(param);
  }
  // The old state is ignored; only the state entered acts.
  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Impl*>(data);
    log::debug(log::domain::wayland, "screen stream %s%s%s", pw_stream_state_as_string(state),
               error ? ": " : "", error ? error : "");
    switch (state) {
      case PW_STREAM_STATE_STREAMING:
        self->wasStreaming = true;
        // A source-sized stream reports streaming from its first picture instead, once its size is
        // known.
        if (!self->sizedBySource()) self->tellStreaming();
        break;
      case PW_STREAM_STATE_ERROR:
        self->end(Error(std::string("The screen stream failed: ") + (error ? error : "PipeWire error")));
        break;
      case PW_STREAM_STATE_UNCONNECTED:
        // During a requested stop the destructor has already set endTold, so this reports only an
        // end that came from the other side.
        self->end(Error("The screen share ended."));
        break;
      default:
        break;
    }
  }
  static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    log::debug(log::domain::wayland, "PipeWire error on %u: %s (%s)", id, message, spa_strerror(res));
    // Only a broken pipe on the core object ends the stream; other errors are only logged.
    if (id == PW_ID_CORE && res == -EPIPE) self->end(Error("The connection to PipeWire was lost."));
  }
};

namespace {

// Built once for the whole program; the listeners point at these tables, so they must outlive
// every stream.
const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &PipeWireStream::Impl::onStateChanged;
  e.param_changed = &PipeWireStream::Impl::onParamChanged;
  e.process = &PipeWireStream::Impl::onProcess;
  return e;
}();

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = &PipeWireStream::Impl::onCoreError;
  return e;
}();

// pw_init runs once per process, whichever thread calls connect first.
std::once_flag pipewireInit;

}  // namespace

PipeWireStream::PipeWireStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Callbacks run on the loop thread from pw_thread_loop_start on, so the frames are allocated
// before that and every PipeWire object is made while the loop lock is held.
Result<std::unique_ptr<PipeWireStream>> PipeWireStream::connect(int fd, std::uint32_t nodeID, Options options,
                                                                Callbacks callbacks) {
  std::call_once(pipewireInit, [] { pw_init(nullptr, nullptr); });
  // Zero for both sides means sized by the source; zero for only one side fails the check below.
  const bool sizedBySource = options.outputWidth == 0 && options.outputHeight == 0;
  if (!sizedBySource && (options.outputWidth <= 0 || options.outputHeight <= 0 ||
                         options.outputWidth > kLargestSide || options.outputHeight > kLargestSide)) {
    // This call owns the fd, so every early failure closes it, until pw_context_connect_fd takes
    // it over.
    close(fd);
    return fail("The screen stream has no frame size.");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->callbacks = std::move(callbacks);
  if (!sizedBySource) impl->allocateFrames({options.outputWidth, options.outputHeight});
  // From here on the destructor cleans up whatever was made.
  std::unique_ptr<PipeWireStream> out(new PipeWireStream(std::move(impl)));
  Impl& s = *out->impl_;

  s.loop = pw_thread_loop_new("q.pipewire", nullptr);
  if (!s.loop) {
    close(fd);
    return fail("PipeWire could not be started.");
  }
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (!s.context || pw_thread_loop_start(s.loop) < 0) {
    close(fd);
    return fail("PipeWire could not be started.");
  }
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);  // owns fd from here, also on failure
  if (!s.core) {
    pw_thread_loop_unlock(s.loop);
    return fail("The screen cast's PipeWire connection could not be opened.");
  }
  pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, &s);
  // Added under the lock, before any buffer can arrive, because armTimer uses it from the first
  // processed buffer on.
  s.timer = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), &Impl::onTimer, &s);
  s.stream = pw_stream_new(s.core, "Quillory screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!s.stream) {
    pw_thread_loop_unlock(s.loop);
    return fail("The screen stream could not be made.");
  }
  pw_stream_add_listener(s.stream, &s.streamListener, &kStreamEvents, &s);

  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  // Only a preference: the compositor sends its source's size.
  spa_rectangle defSize{static_cast<std::uint32_t>(sizedBySource ? 1920 : options.outputWidth),
                        static_cast<std::uint32_t>(sizedBySource ? 1080 : options.outputHeight)};
  // Allows sizes from 1x1 up to kLargestSide square and any rate from 0/1 up to 60 per second.
  spa_rectangle minSize{1, 1}, maxSize{kLargestSide, kLargestSide};
  spa_fraction defRate{60, 1}, minRate{0, 1}, maxRate{60, 1};
  const spa_pod* params[1];
  // In an enum choice the first value is the default, so BGRx appears twice: once as the default
  // and once among the options.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
  // AUTOCONNECT links the stream to nodeID; MAP_BUFFERS makes MemFd data readable through `data`
  // in takeBuffer.
  int connected = pw_stream_connect(
      s.stream, PW_DIRECTION_INPUT, nodeID,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  pw_thread_loop_unlock(s.loop);
  // Returning here destroys `out`, and its destructor releases whatever was made.
  if (connected < 0)
    return fail(std::string("The screen stream could not be connected: ") + spa_strerror(connected));
  return out;
}

// Releases in reverse order of creation: the stream and the timer under the loop lock, so no
// callback runs meanwhile, then the core, then it stops the thread before destroying the context.
PipeWireStream::~PipeWireStream() {
  Impl& s = *impl_;
  // Nothing was made when the loop itself failed; without a context the thread was never started.
  if (!s.loop) return;
  if (s.context) {
    pw_thread_loop_lock(s.loop);
    s.endTold = true;  // a stop asked for is no end to report
    if (s.stream) {
      spa_hook_remove(&s.streamListener);
      pw_stream_disconnect(s.stream);
      pw_stream_destroy(s.stream);
    }
    if (s.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(s.loop), s.timer);
    if (s.core) {
      spa_hook_remove(&s.coreListener);
      pw_core_disconnect(s.core);
    }
    pw_thread_loop_unlock(s.loop);
    pw_thread_loop_stop(s.loop);
    pw_context_destroy(s.context);
  }
  pw_thread_loop_destroy(s.loop);
}

}  // namespace quillory::lnx
