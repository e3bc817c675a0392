#include "platform/linux/ffmpeg/MovieIndex.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>

#include "platform/linux/ffmpeg/MovieBoxes.hpp"

namespace quillory::lnx {
namespace {

using namespace boxes;

// A movie header of more than this is not one our writer made; reading it whole would
// only take memory.
constexpr uint64_t kLargestHeader = 64ull << 20;
// Chunks end where samples stop being contiguous, or at this size, as regular movies
// written by FFmpeg have them: a reader then fetches a chunk in one read of modest size.
constexpr uint64_t kLargestChunk = 1ull << 20;
// Boxes are read this much at a time: a fragment's header and the header of the media
// after it in one read (a fragment header of ours is a few kB).
constexpr size_t kReadAhead = 16 << 10;
// A decode time past this is no recording's (146 years at a billion ticks a second), and
// below it sums of a time, a duration and a composition offset stay within int64_t.
constexpr uint64_t kLatestTime = 1ull << 62;
// Likewise no file reaches this offset, and an offset below it plus a sample's size does
// not wrap around.
constexpr uint64_t kLargestOffset = 1ull << 62;

// One sample of a fragment, before the fragment is known to be whole.
struct Sample {
  uint64_t offset = 0;  // in the file
  uint32_t size = 0;
  uint64_t decodeTime = 0;
  uint32_t duration = 0;
  int32_t compositionOffset = 0;
  bool sync = true;
};

struct Defaults {
  uint32_t duration = 0, size = 0, flags = 0;
};

bool isSync(uint32_t sampleFlags) { return !(sampleFlags & 0x10000); }

// What the header says about the tracks, besides their bytes.
struct HeaderInfo {
  std::vector<FragmentedMovie::Track> tracks;
  std::map<uint32_t, Defaults> trex;
  bool fragmented = false;
};

std::optional<HeaderInfo> readHeader(const Bytes& moov) {
  HeaderInfo info;
  auto top = children(moov.data() + 8, moov.size() - 8);
  if (!top) return std::nullopt;
  const uint8_t* base = moov.data() + 8;
  auto within = [&](const Child& c) { return children(base + c.bodyStart, c.end - c.bodyStart); };
  for (const auto& c : *top) {
    if (c.type == type("trak")) {
      FragmentedMovie::Track track;
      auto parts = within(c);
      if (!parts) return std::nullopt;
      for (const auto& p : *parts) {
        Reader r{base + c.bodyStart + p.bodyStart, p.end - p.bodyStart};
        if (p.type == type("tkhd")) {
          int version = static_cast<int>(r.read(1));
          r.skip(3 + (version == 1 ? 16 : 8));
          track.id = r.u32();
        } else if (p.type == type("mdia")) {
          auto media = children(base + c.bodyStart + p.bodyStart, p.end - p.bodyStart);
          if (!media) return std::nullopt;
          for (const auto& m : *media) {
            if (m.type != type("mdhd")) continue;
            Reader h{base + c.bodyStart + p.bodyStart + m.bodyStart, m.end - m.bodyStart};
            int version = static_cast<int>(h.read(1));
            h.skip(3 + (version == 1 ? 16 : 8));
            track.timescale = h.u32();
            if (h.bad) return std::nullopt;
          }
        }
        if (r.bad) return std::nullopt;
      }
      if (track.id == 0 || track.timescale == 0) return std::nullopt;
      info.tracks.push_back(std::move(track));
    } else if (c.type == type("mvex")) {
      info.fragmented = true;
      auto parts = within(c);
      if (!parts) return std::nullopt;
      for (const auto& p : *parts) {
        if (p.type != type("trex")) continue;
        Reader r{base + c.bodyStart + p.bodyStart, p.end - p.bodyStart};
        r.skip(4);
        uint32_t id = r.u32();
        // The regular header keeps each track's one sample description.
        if (r.u32() > 1) return std::nullopt;
        Defaults d;
        d.duration = r.u32();
        d.size = r.u32();
        d.flags = r.u32();
        if (r.bad) return std::nullopt;
        info.trex[id] = d;
      }
    }
  }
  return info;
}

// The samples one fragment adds to each track (by index in `tracks`).
using FragmentSamples = std::vector<std::vector<Sample>>;

// Reads the fragment header `moof` (`size` bytes at `moofOffset` in a file of `fileSize`)
// into `added`, one list per track; false when it cannot be read. A run is read only as far
// as the file has its samples: the caller ends the movie before a fragment cut short.
bool readFragment(const uint8_t* moof, size_t size, uint64_t moofOffset, uint64_t fileSize,
                  const HeaderInfo& info, FragmentSamples& added) {
  for (auto& a : added) a.clear();
  auto top = children(moof + 8, size - 8);
  if (!top) return false;
  const uint8_t* base = moof + 8;
  uint64_t previousEnd = moofOffset;  // where the data of the traf before ended
  for (const auto& c : *top) {
    if (c.type != type("traf")) continue;
    auto parts = children(base + c.bodyStart, c.end - c.bodyStart);
    if (!parts) return false;
    auto reader = [&](const Child& p) {
      return Reader{base + c.bodyStart + p.bodyStart, p.end - p.bodyStart};
    };
    std::optional<size_t> index;
    Defaults d;
    uint64_t dataBase = previousEnd;
    std::optional<uint64_t> decodeTime;
    for (const auto& p : *parts) {
      Reader r = reader(p);
      if (p.type == type("tfhd")) {
        r.skip(1);
        uint32_t flags = static_cast<uint32_t>(r.read(3));
        uint32_t id = r.u32();
        auto t =
            std::find_if(info.tracks.begin(), info.tracks.end(), [&](const auto& x) { return x.id == id; });
        if (t == info.tracks.end()) return false;
        index = static_cast<size_t>(t - info.tracks.begin());
        if (auto found = info.trex.find(id); found != info.trex.end()) d = found->second;
        if (flags & 0x1)
          dataBase = r.u64();
        else if (flags & 0x20000)
          dataBase = moofOffset;
        if (flags & 0x2 && r.u32() != 1) return false;  // another sample description
        if (flags & 0x8) d.duration = r.u32();
        if (flags & 0x10) d.size = r.u32();
        if (flags & 0x20) d.flags = r.u32();
      } else if (p.type == type("tfdt")) {
        int version = static_cast<int>(r.read(1));
        r.skip(3);
        decodeTime = version == 1 ? r.u64() : r.u32();
      }
      if (r.bad) return false;
    }
    if (!index) return false;
    auto& samples = added[*index];
    uint64_t time = decodeTime.value_or(
        samples.empty() ? info.tracks[*index].end : samples.back().decodeTime + samples.back().duration);
    uint64_t dataPos = dataBase;
    for (const auto& p : *parts) {
      if (p.type != type("trun")) continue;
      Reader r = reader(p);
      int version = static_cast<int>(r.read(1));
      uint32_t flags = static_cast<uint32_t>(r.read(3));
      uint32_t count = r.u32();
      if (flags & 0x1) dataPos = dataBase + static_cast<int64_t>(static_cast<int32_t>(r.u32()));
      std::optional<uint32_t> firstFlags;
      if (flags & 0x4) firstFlags = r.u32();
      int perSample =
          4 * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) + ((flags >> 11) & 1));
      if (r.bad || uint64_t(count) * perSample > r.size - r.pos) return false;
      // Samples of no bytes that the run does not list one by one would let a few bytes of
      // a file claim billions of samples; our writer makes none.
      if (count > 0 && !(flags & 0x200) && d.size == 0) return false;
      if (dataPos > kLargestOffset) return false;
      for (uint32_t i = 0; i < count && (i == 0 || dataPos <= fileSize); ++i) {
        Sample s;
        s.duration = flags & 0x100 ? r.u32() : d.duration;
        s.size = flags & 0x200 ? r.u32() : d.size;
        uint32_t sampleFlags = flags & 0x400 ? r.u32() : (i == 0 && firstFlags ? *firstFlags : d.flags);
        if (flags & 0x800) {
          uint32_t raw = r.u32();
          s.compositionOffset = version == 0 ? static_cast<int32_t>(std::min<uint32_t>(raw, INT32_MAX))
                                             : static_cast<int32_t>(raw);
        }
        s.sync = isSync(sampleFlags);
        s.offset = dataPos;
        s.decodeTime = time;
        dataPos += s.size;
        time += s.duration;
        samples.push_back(s);
      }
    }
    previousEnd = dataPos;
  }
  return true;
}

// Reads of a file through one buffer, kReadAhead at a time.
class FileWindow {
 public:
  FileWindow(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // `n` bytes at `offset` (within the file), valid until the next call.
  Result<const uint8_t*> at(uint64_t offset, size_t n) {
    if (offset < start_ || offset + n > start_ + buffer_.size()) {
      size_t length = static_cast<size_t>(std::min<uint64_t>(std::max(n, kReadAhead), size_ - offset));
      buffer_.resize(length);
      size_t done = 0;
      while (done < length) {
        ssize_t got = pread(fd_, buffer_.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got <= 0) return fail("Could not read the movie.");
        done += static_cast<size_t>(got);
      }
      start_ = offset;
    }
    return buffer_.data() + (offset - start_);
  }

 private:
  int fd_;
  uint64_t size_;
  Bytes buffer_;
  uint64_t start_ = 0;
};

// Adds a sample after the track's last one; false when it would begin before that one ends.
bool addSample(FragmentedMovie::Track& t, const Sample& s) {
  if (s.decodeTime > kLatestTime) return false;
  if (t.sizes.empty()) {
    t.start = t.end = s.decodeTime;
    t.firstCompositionOffset = s.compositionOffset;
  }
  if (s.decodeTime < t.end) return false;
  if (s.decodeTime > t.end) {
    // A fragment that begins later than the one before ended: the sample before lasts
    // until this one begins.
    uint64_t longer = uint64_t(t.durations.back().second) + (s.decodeTime - t.end);
    if (longer > UINT32_MAX) return false;
    if (--t.durations.back().first == 0) t.durations.pop_back();
    t.durations.push_back({1, static_cast<uint32_t>(longer)});
  }
  if (!t.durations.empty() && t.durations.back().second == s.duration)
    ++t.durations.back().first;
  else
    t.durations.push_back({1, s.duration});
  if (!t.compositionOffsets.empty() && t.compositionOffsets.back().second == s.compositionOffset)
    ++t.compositionOffsets.back().first;
  else
    t.compositionOffsets.push_back({1, s.compositionOffset});
  t.sizes.push_back(s.size);
  if (s.sync) t.syncSamples.push_back(static_cast<uint32_t>(t.sizes.size()));
  auto& chunk = t.chunks;
  if (!chunk.empty() && chunk.back().offset + chunk.back().bytes == s.offset &&
      chunk.back().bytes + s.size < kLargestChunk) {
    chunk.back().bytes += s.size;
    ++chunk.back().samples;
  } else {
    chunk.push_back({s.offset, s.size, 1});
  }
  t.end = s.decodeTime + s.duration;
  t.presentationEnd = std::max(t.presentationEnd, int64_t(s.decodeTime) + s.compositionOffset + s.duration);
  return true;
}

}  // namespace

Result<FragmentedMovie> readFragmentedMovie(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail("Could not read the movie.");
  FragmentedMovie movie;
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  FileWindow file(fd, fileSize);
  std::optional<HeaderInfo> info;
  FragmentSamples added;
  const auto notOurs = [] { return fail("The movie is not a fragmented movie this recorder can finish."); };
  uint64_t pos = 0;
  while (pos + 8 <= fileSize) {
    size_t headSize = static_cast<size_t>(std::min<uint64_t>(16, fileSize - pos));
    auto head = file.at(pos, headSize);
    if (!head) return std::unexpected(head.error());
    Reader r{*head, headSize};
    uint64_t size = r.u32();
    FragmentedMovie::Box b;
    b.offset = pos;
    for (auto& ch : b.type) ch = static_cast<char>(r.read(1));
    if (size == 1) size = r.u64();
    if (size == 0) size = fileSize - pos;
    if (r.bad || size < r.pos) return notOurs();
    b.size = size;
    // A box that runs past the end is what a killed writer leaves; the movie ends before it.
    if (size > fileSize - pos) break;
    if (b.type == type("moov")) {
      if (info || size > kLargestHeader) return notOurs();
      auto bytes = file.at(pos, size);
      if (!bytes) return std::unexpected(bytes.error());
      movie.headerBytes.assign(*bytes, *bytes + size);
      info = readHeader(movie.headerBytes);
      if (!info || !info->fragmented) return notOurs();
      movie.header = b;
      added.resize(info->tracks.size());
    } else if (b.type == type("moof")) {
      if (!info || size > kLargestHeader) return notOurs();
      auto bytes = file.at(pos, size);
      if (!bytes) return std::unexpected(bytes.error());
      if (!readFragment(*bytes, size, pos, fileSize, *info, added)) return notOurs();
      uint64_t fragmentEnd = pos + size;
      for (const auto& samples : added)
        for (const auto& s : samples) fragmentEnd = std::max(fragmentEnd, s.offset + s.size);
      if (fragmentEnd > fileSize) break;
      for (size_t i = 0; i < added.size(); ++i) {
        auto& track = info->tracks[i];
        // Room for as many samples as fragments like this one would hold in the whole
        // file, at once: growing by doubling costs more than the rest of the reading.
        if (track.sizes.empty())
          track.sizes.reserve(std::min<uint64_t>(
              added[i].size() * (fileSize / (fragmentEnd - pos) + 1) * 5 / 4, kLargestHeader / 4));
        for (const auto& s : added[i])
          if (!addSample(track, s)) return notOurs();
      }
    }
    pos += size;
  }
  if (!info) return notOurs();
  // Samples inside a box cut short would be written over; a fragment may place its samples
  // anywhere in the file, not only after the ones before.
  for (const auto& t : info->tracks)
    for (const auto& chunk : t.chunks)
      if (chunk.offset + chunk.bytes > pos) return notOurs();
  movie.tracks = std::move(info->tracks);
  movie.end = pos;
  return movie;
}

}  // namespace quillory::lnx
