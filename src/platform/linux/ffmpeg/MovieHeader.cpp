#include <algorithm>
#include <optional>

#include "platform/linux/ffmpeg/MovieBoxes.hpp"
#include "platform/linux/ffmpeg/MovieIndex.hpp"

namespace quillory::lnx {
namespace {

using namespace boxes;

// Boxes are written straight into the one output, each size filled in when the box
// closes: an hour's header is a few MB, and nesting copies of it would cost more than
// all the rest of a finish.
class Out {
 public:
  Bytes bytes;

  size_t open(Type t) {
    size_t at = bytes.size();
    put(bytes, 0, 4);
    putType(bytes, t);
    return at;
  }
  size_t openFull(Type t, int version, uint32_t flags = 0) {
    size_t at = open(t);
    put(bytes, static_cast<uint64_t>(version), 1);
    put(bytes, flags, 3);
    return at;
  }
  void close(size_t at) {
    uint64_t size = bytes.size() - at;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  void value(uint64_t v, int size) { put(bytes, v, size); }
  void raw(const uint8_t* from, const uint8_t* to) { bytes.insert(bytes.end(), from, to); }
};

// The time a track lasts from its first sample's presentation to the end of its last
// sample, in its time scale, as FFmpeg's regular movies count it.
struct Span {
  uint64_t start = 0;  // first decode time
  int64_t firstOffset = 0;
  uint64_t duration = 0;
};

Span spanOf(const FragmentedMovie::Track& t) {
  Span s;
  s.start = t.start;
  s.firstOffset = t.firstCompositionOffset;
  s.duration =
      static_cast<uint64_t>(std::max<int64_t>(0, t.presentationEnd - int64_t(t.start) - s.firstOffset));
  return s;
}

uint64_t rescaleUp(uint64_t v, uint64_t to, uint64_t from) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(v) * to + from - 1) / from);
}
uint64_t rescaleDown(uint64_t v, uint64_t to, uint64_t from) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(v) * to / from);
}

// mvhd, tkhd and mdhd: version, flags, two times, `words` 32-bit fields, the duration,
// the rest. The duration is replaced; version 1 when it needs 64 bits.
void withDuration(Out& out, Type t, const uint8_t* body, size_t size, int words, uint64_t duration,
                  uint64_t limit) {
  Reader r{body, size};
  int version = static_cast<int>(r.read(1));
  uint32_t flags = static_cast<uint32_t>(r.read(3));
  int timeBytes = version == 1 ? 8 : 4;
  uint64_t created = r.read(timeBytes), modified = r.read(timeBytes);
  std::vector<uint32_t> fields;
  for (int i = 0; i < words; ++i) fields.push_back(r.u32());
  r.read(timeBytes);
  if (r.bad) {
    size_t at = out.open(t);
    out.raw(body, body + size);
    return out.close(at);
  }
  int v = version == 1 || duration > limit ? 1 : 0;
  size_t at = out.openFull(t, v, flags);
  out.value(created, v ? 8 : 4);
  out.value(modified, v ? 8 : 4);
  for (auto f : fields) out.value(f, 4);
  out.value(duration, v ? 8 : 4);
  out.raw(body + r.pos, body + size);
  out.close(at);
}

void editList(Out& out, const Span& s, uint32_t timescale, uint32_t movieTimescale) {
  uint64_t delay = rescaleDown(s.start + s.firstOffset, movieTimescale, timescale);
  uint64_t duration = rescaleUp(s.duration, movieTimescale, timescale);
  int version = duration + delay > INT32_MAX || delay > INT32_MAX ? 1 : 0;
  int size = version ? 8 : 4;
  size_t edts = out.open(type("edts"));
  size_t elst = out.openFull(type("elst"), version);
  out.value(delay > 0 ? 2 : 1, 4);
  if (delay > 0) {
    // An empty edit holds the track back until its first sample's time.
    out.value(delay, size);
    out.value(version ? UINT64_MAX : UINT32_MAX, size);
    out.value(0x00010000, 4);
    out.value(duration, size);
    out.value(static_cast<uint64_t>(s.firstOffset), size);
  } else {
    out.value(duration, size);
    out.value(0, size);
  }
  out.value(0x00010000, 4);
  out.close(elst);
  out.close(edts);
}

// A full box of its entry count and `entries`.
template <class Entries, class Put>
void table(Out& out, Type name, int version, const Entries& entries, Put putEntry) {
  size_t at = out.openFull(name, version);
  out.value(entries.size(), 4);
  for (const auto& e : entries) putEntry(e);
  out.close(at);
}

void sampleTables(Out& out, const FragmentedMovie::Track& t) {
  auto pair = [&](const auto& run) {
    out.value(run.first, 4);
    out.value(static_cast<uint32_t>(run.second), 4);
  };
  table(out, type("stts"), 0, t.durations, pair);
  if (t.syncSamples.size() < t.count())
    table(out, type("stss"), 0, t.syncSamples, [&](uint32_t n) { out.value(n, 4); });
  if (t.compositionOffsets.size() > 1 || t.compositionOffsets.front().second != 0) {
    bool negative = std::any_of(t.compositionOffsets.begin(), t.compositionOffsets.end(),
                                [](const auto& run) { return run.second < 0; });
    table(out, type("ctts"), negative ? 1 : 0, t.compositionOffsets, pair);
  }
  // Chunks with the same number of samples share an entry.
  std::vector<std::pair<uint32_t, uint32_t>> firstChunks;  // first chunk, samples per chunk
  for (size_t c = 0; c < t.chunks.size(); ++c)
    if (firstChunks.empty() || firstChunks.back().second != t.chunks[c].samples)
      firstChunks.push_back({static_cast<uint32_t>(c + 1), t.chunks[c].samples});
  table(out, type("stsc"), 0, firstChunks, [&](const auto& e) {
    out.value(e.first, 4);
    out.value(e.second, 4);
    out.value(1, 4);  // sample description
  });
  size_t stsz = out.openFull(type("stsz"), 0);
  bool sameSize =
      std::all_of(t.sizes.begin(), t.sizes.end(), [&](uint32_t n) { return n == t.sizes.front(); });
  out.value(sameSize ? t.sizes.front() : 0, 4);
  out.value(t.sizes.size(), 4);
  if (!sameSize) {
    size_t at = out.bytes.size();
    out.bytes.resize(at + 4 * t.sizes.size());
    uint8_t* p = out.bytes.data() + at;
    for (uint32_t n : t.sizes) {
      p[0] = static_cast<uint8_t>(n >> 24);
      p[1] = static_cast<uint8_t>(n >> 16);
      p[2] = static_cast<uint8_t>(n >> 8);
      p[3] = static_cast<uint8_t>(n);
      p += 4;
    }
  }
  out.close(stsz);
  bool wide = t.chunks.back().offset > UINT32_MAX;
  table(out, wide ? type("co64") : type("stco"), 0, t.chunks,
        [&](const auto& c) { out.value(c.offset, wide ? 8 : 4); });
}

bool isSampleTable(Type t) {
  for (const char* name :
       {"stts", "ctts", "cslg", "stss", "stps", "sdtp", "stsc", "stsz", "stz2", "stco", "co64"})
    if (t == Type{name[0], name[1], name[2], name[3]}) return true;
  return false;
}

// The boxes of `data` (children of a container) into `out`: `change` writes a box's new
// form and answers true, or answers false to have it copied as it is.
template <class Change>
void rebuild(Out& out, const uint8_t* data, size_t size, Change change) {
  auto list = children(data, size);
  if (!list) return out.raw(data, data + size);
  for (const auto& c : *list)
    if (!change(c, data + c.bodyStart, c.end - c.bodyStart)) out.raw(data + c.start, data + c.end);
}

// `change` for a container: its children rebuilt by `inner`.
template <class Inner>
void container(Out& out, const Child& c, const uint8_t* body, size_t size, Inner inner) {
  size_t at = out.open(c.type);
  rebuild(out, body, size, inner);
  out.close(at);
}

void regularTrack(Out& out, const Child& trak, const uint8_t* body, size_t size,
                  const FragmentedMovie::Track& t, uint32_t movieTimescale) {
  Span span = spanOf(t);
  auto stbl = [&](const Child& c, const uint8_t* b, size_t n) {
    if (c.type != type("stbl")) return false;
    size_t at = out.open(c.type);
    // The sample description stays first, new tables follow it.
    rebuild(out, b, n, [](const Child& k, const uint8_t*, size_t) { return isSampleTable(k.type); });
    sampleTables(out, t);
    out.close(at);
    return true;
  };
  auto minf = [&](const Child& c, const uint8_t* b, size_t n) {
    if (c.type != type("minf")) return false;
    container(out, c, b, n, stbl);
    return true;
  };
  auto mdia = [&](const Child& c, const uint8_t* b, size_t n) {
    if (c.type != type("mdhd")) return minf(c, b, n);
    withDuration(out, c.type, b, n, 1, span.duration, INT32_MAX);
    return true;
  };
  container(out, trak, body, size, [&](const Child& c, const uint8_t* b, size_t n) {
    if (c.type == type("tkhd")) {
      withDuration(out, c.type, b, n, 2, rescaleUp(span.duration, movieTimescale, t.timescale), INT32_MAX);
      editList(out, span, t.timescale, movieTimescale);
      return true;
    }
    if (c.type == type("edts")) return true;
    if (c.type != type("mdia")) return false;
    container(out, c, b, n, mdia);
    return true;
  });
}

}  // namespace

Bytes regularMovieHeader(const FragmentedMovie& movie) {
  const auto& moov = movie.headerBytes;
  const uint8_t* body = moov.data() + 8;
  size_t size = moov.size() - 8;
  uint32_t movieTimescale = 1000;
  if (auto list = children(body, size))
    for (const auto& c : *list)
      if (c.type == type("mvhd")) {
        Reader r{body + c.bodyStart, c.end - c.bodyStart};
        int version = static_cast<int>(r.read(1));
        r.skip(3 + (version == 1 ? 16 : 8));
        if (uint32_t ts = r.u32(); !r.bad && ts > 0) movieTimescale = ts;
      }
  uint64_t longest = 0;
  size_t tables = 0;
  for (const auto& t : movie.tracks) {
    if (t.count() > 0)
      longest = std::max(longest, rescaleUp(spanOf(t).duration, movieTimescale, t.timescale));
    tables += 4 * t.count() + 8 * t.chunks.size() + 8 * (t.durations.size() + t.syncSamples.size());
  }
  Out out;
  out.bytes.reserve(moov.size() + tables + 1024);
  size_t at = out.open(type("moov"));
  size_t trak = 0;
  rebuild(out, body, size, [&](const Child& c, const uint8_t* b, size_t n) {
    if (c.type == type("mvhd")) {
      withDuration(out, c.type, b, n, 1, longest, UINT32_MAX);
      return true;
    }
    if (c.type == type("mvex")) return true;
    if (c.type != type("trak")) return false;
    const auto& t = movie.tracks[trak++];
    // A track without samples is left out, as regular movies do.
    if (t.count() > 0) regularTrack(out, c, b, n, t, movieTimescale);
    return true;
  });
  out.close(at);
  return std::move(out.bytes);
}

}  // namespace quillory::lnx
