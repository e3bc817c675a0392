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
        r.skip(4);  // sample description index: every track here has one description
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

// The samples one fragment adds to each track (by index in `tracks`), or nothing when the
// fragment cannot be read. `ends` holds each track's decode time after its last sample.
using FragmentSamples = std::vector<std::vector<FragmentedMovie::Sample>>;

std::optional<FragmentSamples> readFragment(const Bytes& moof, uint64_t moofOffset, const HeaderInfo& info,
                                            const std::vector<uint64_t>& ends) {
  FragmentSamples added(info.tracks.size());
  auto top = children(moof.data() + 8, moof.size() - 8);
  if (!top) return std::nullopt;
  const uint8_t* base = moof.data() + 8;
  uint64_t previousEnd = moofOffset;  // where the data of the traf before ended
  for (const auto& c : *top) {
    if (c.type != type("traf")) continue;
    auto parts = children(base + c.bodyStart, c.end - c.bodyStart);
    if (!parts) return std::nullopt;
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
        if (t == info.tracks.end()) return std::nullopt;
        index = static_cast<size_t>(t - info.tracks.begin());
        if (auto found = info.trex.find(id); found != info.trex.end()) d = found->second;
        if (flags & 0x1)
          dataBase = r.u64();
        else if (flags & 0x20000)
          dataBase = moofOffset;
        if (flags & 0x2) r.skip(4);
        if (flags & 0x8) d.duration = r.u32();
        if (flags & 0x10) d.size = r.u32();
        if (flags & 0x20) d.flags = r.u32();
      } else if (p.type == type("tfdt")) {
        int version = static_cast<int>(r.read(1));
        r.skip(3);
        decodeTime = version == 1 ? r.u64() : r.u32();
      }
      if (r.bad) return std::nullopt;
    }
    if (!index) return std::nullopt;
    auto& samples = added[*index];
    uint64_t time = decodeTime.value_or(
        samples.empty() ? ends[*index] : samples.back().decodeTime + samples.back().duration);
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
      if (r.bad || uint64_t(count) * perSample > r.size - r.pos) return std::nullopt;
      for (uint32_t i = 0; i < count; ++i) {
        FragmentedMovie::Sample s;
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
  return added;
}

Result<Bytes> readAt(int fd, uint64_t offset, uint64_t size) {
  Bytes out(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return fail("Could not read the movie.");
    done += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace

Result<FragmentedMovie> readFragmentedMovie(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail("Could not read the movie.");
  FragmentedMovie movie;
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  std::optional<HeaderInfo> info;
  std::vector<uint64_t> ends;
  const auto notOurs = [] { return fail("The movie is not a fragmented movie this recorder can finish."); };
  uint64_t pos = 0;
  while (pos + 8 <= fileSize) {
    auto head = readAt(fd, pos, std::min<uint64_t>(16, fileSize - pos));
    if (!head) return std::unexpected(head.error());
    Reader r{head->data(), head->size()};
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
      auto bytes = readAt(fd, pos, size);
      if (!bytes) return std::unexpected(bytes.error());
      info = readHeader(*bytes);
      if (!info || !info->fragmented) return notOurs();
      movie.header = b;
      movie.headerBytes = std::move(*bytes);
      ends.assign(info->tracks.size(), 0);
    } else if (b.type == type("moof")) {
      if (!info || size > kLargestHeader) return notOurs();
      auto bytes = readAt(fd, pos, size);
      if (!bytes) return std::unexpected(bytes.error());
      auto added = readFragment(*bytes, pos, *info, ends);
      if (!added) return notOurs();
      bool whole = true;
      for (const auto& samples : *added)
        for (const auto& s : samples) whole = whole && s.offset + s.size <= fileSize;
      if (!whole) break;
      for (size_t i = 0; i < added->size(); ++i) {
        auto& samples = info->tracks[i].samples;
        samples.insert(samples.end(), (*added)[i].begin(), (*added)[i].end());
        if (!samples.empty()) ends[i] = samples.back().decodeTime + samples.back().duration;
      }
    }
    pos += size;
  }
  if (!info) return notOurs();
  for (const auto& t : info->tracks)
    for (size_t i = 0; i < t.samples.size(); ++i) {
      const auto& s = t.samples[i];
      // Samples inside a box cut short would be written over; time never runs backwards.
      if (s.offset + s.size > pos) return notOurs();
      if (i + 1 < t.samples.size() && t.samples[i + 1].decodeTime < s.decodeTime) return notOurs();
    }
  movie.tracks = std::move(info->tracks);
  movie.end = pos;
  return movie;
}

}  // namespace quillory::lnx
