#include <algorithm>
#include <optional>

#include "platform/linux/ffmpeg/MovieBoxes.hpp"
#include "platform/linux/ffmpeg/MovieIndex.hpp"

namespace quillory::lnx {
namespace {

using namespace boxes;

// Chunks end where samples stop being contiguous, or at this size, as regular movies
// written by FFmpeg have them: a reader then fetches a chunk in one read of modest size.
constexpr uint64_t kLargestChunk = 1ull << 20;

// A full box's body: version, flags, then `rest`.
Bytes fullBody(int version, uint32_t flags, const Bytes& rest) {
  Bytes out;
  put(out, static_cast<uint64_t>(version), 1);
  put(out, flags, 3);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Run-length pairs of `values` (count, value).
template <class T>
std::vector<std::pair<uint32_t, T>> runs(const std::vector<T>& values) {
  std::vector<std::pair<uint32_t, T>> out;
  for (const auto& v : values) {
    if (!out.empty() && out.back().second == v)
      ++out.back().first;
    else
      out.push_back({1, v});
  }
  return out;
}

// The time a track lasts from its first sample's presentation to the end of its last
// sample, in its time scale, as FFmpeg's regular movies count it.
struct Span {
  uint64_t start = 0;  // first decode time
  int64_t firstOffset = 0;
  uint64_t duration = 0;
};

Span spanOf(const FragmentedMovie::Track& t) {
  Span s;
  s.start = t.samples.front().decodeTime;
  s.firstOffset = t.samples.front().compositionOffset;
  int64_t endPts = 0;
  for (const auto& x : t.samples)
    endPts = std::max<int64_t>(endPts, int64_t(x.decodeTime) + x.compositionOffset + x.duration);
  s.duration = static_cast<uint64_t>(std::max<int64_t>(0, endPts - int64_t(s.start) - s.firstOffset));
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
Bytes withDuration(const uint8_t* body, size_t size, int words, uint64_t duration, uint64_t limit) {
  Reader r{body, size};
  int version = static_cast<int>(r.read(1));
  uint32_t flags = static_cast<uint32_t>(r.read(3));
  int timeBytes = version == 1 ? 8 : 4;
  uint64_t created = r.read(timeBytes), modified = r.read(timeBytes);
  std::vector<uint32_t> fields;
  for (int i = 0; i < words; ++i) fields.push_back(r.u32());
  r.read(timeBytes);
  if (r.bad) return Bytes(body, body + size);
  int out = version == 1 || duration > limit ? 1 : 0;
  Bytes rest;
  put(rest, created, out ? 8 : 4);
  put(rest, modified, out ? 8 : 4);
  for (auto f : fields) put(rest, f, 4);
  put(rest, duration, out ? 8 : 4);
  rest.insert(rest.end(), body + r.pos, body + size);
  return fullBody(out, flags, rest);
}

Bytes editList(const Span& s, uint32_t timescale, uint32_t movieTimescale) {
  uint64_t delay = rescaleDown(s.start + s.firstOffset, movieTimescale, timescale);
  uint64_t duration = rescaleUp(s.duration, movieTimescale, timescale);
  int version = duration + delay > INT32_MAX || delay > INT32_MAX ? 1 : 0;
  int size = version ? 8 : 4;
  Bytes rest;
  put(rest, delay > 0 ? 2 : 1, 4);
  if (delay > 0) {
    // An empty edit holds the track back until its first sample's time.
    put(rest, delay, size);
    put(rest, version ? UINT64_MAX : UINT32_MAX, size);
    put(rest, 0x00010000, 4);
    put(rest, duration, size);
    put(rest, static_cast<uint64_t>(s.firstOffset), size);
  } else {
    put(rest, duration, size);
    put(rest, 0, size);
  }
  put(rest, 0x00010000, 4);
  return box(type("edts"), box(type("elst"), fullBody(version, 0, rest)));
}

Bytes sampleTables(const FragmentedMovie::Track& t) {
  const auto& v = t.samples;
  Bytes out;
  std::vector<uint32_t> deltas;
  for (size_t i = 0; i < v.size(); ++i)
    deltas.push_back(i + 1 < v.size() ? static_cast<uint32_t>(v[i + 1].decodeTime - v[i].decodeTime)
                                      : v[i].duration);
  Bytes stts;
  auto deltaRuns = runs(deltas);
  put(stts, deltaRuns.size(), 4);
  for (auto [n, d] : deltaRuns) {
    put(stts, n, 4);
    put(stts, d, 4);
  }
  Bytes tables = box(type("stts"), fullBody(0, 0, stts));

  if (std::any_of(v.begin(), v.end(), [](const auto& s) { return !s.sync; })) {
    Bytes stss;
    std::vector<uint32_t> syncs;
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].sync) syncs.push_back(static_cast<uint32_t>(i + 1));
    put(stss, syncs.size(), 4);
    for (auto n : syncs) put(stss, n, 4);
    auto b = box(type("stss"), fullBody(0, 0, stss));
    tables.insert(tables.end(), b.begin(), b.end());
  }
  if (std::any_of(v.begin(), v.end(), [](const auto& s) { return s.compositionOffset != 0; })) {
    std::vector<int32_t> offsets;
    for (const auto& s : v) offsets.push_back(s.compositionOffset);
    bool negative = std::any_of(offsets.begin(), offsets.end(), [](int32_t o) { return o < 0; });
    Bytes ctts;
    auto offsetRuns = runs(offsets);
    put(ctts, offsetRuns.size(), 4);
    for (auto [n, o] : offsetRuns) {
      put(ctts, n, 4);
      put(ctts, static_cast<uint32_t>(o), 4);
    }
    auto b = box(type("ctts"), fullBody(negative ? 1 : 0, 0, ctts));
    tables.insert(tables.end(), b.begin(), b.end());
  }

  // Chunks: runs of samples that follow each other in the file.
  std::vector<uint64_t> chunkOffsets;
  std::vector<uint32_t> perChunk;
  uint64_t chunkSize = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0 && v[i].offset == chunkOffsets.back() + chunkSize && chunkSize + v[i].size < kLargestChunk) {
      ++perChunk.back();
      chunkSize += v[i].size;
    } else {
      chunkOffsets.push_back(v[i].offset);
      perChunk.push_back(1);
      chunkSize = v[i].size;
    }
  }
  Bytes stsc;
  std::vector<std::pair<uint32_t, uint32_t>> firstChunks;  // first chunk, samples per chunk
  for (size_t c = 0; c < perChunk.size(); ++c)
    if (firstChunks.empty() || firstChunks.back().second != perChunk[c])
      firstChunks.push_back({static_cast<uint32_t>(c + 1), perChunk[c]});
  put(stsc, firstChunks.size(), 4);
  for (auto [first, n] : firstChunks) {
    put(stsc, first, 4);
    put(stsc, n, 4);
    put(stsc, 1, 4);  // sample description
  }
  auto b = box(type("stsc"), fullBody(0, 0, stsc));
  tables.insert(tables.end(), b.begin(), b.end());

  Bytes stsz;
  bool sameSize = std::all_of(v.begin(), v.end(), [&](const auto& s) { return s.size == v.front().size; });
  put(stsz, sameSize ? v.front().size : 0, 4);
  put(stsz, v.size(), 4);
  if (!sameSize)
    for (const auto& s : v) put(stsz, s.size, 4);
  b = box(type("stsz"), fullBody(0, 0, stsz));
  tables.insert(tables.end(), b.begin(), b.end());

  bool wide = !chunkOffsets.empty() && chunkOffsets.back() > UINT32_MAX;
  Bytes stco;
  put(stco, chunkOffsets.size(), 4);
  for (auto o : chunkOffsets) put(stco, o, wide ? 8 : 4);
  b = box(type(wide ? "co64" : "stco"), fullBody(0, 0, stco));
  tables.insert(tables.end(), b.begin(), b.end());
  return tables;
}

bool isSampleTable(Type t) {
  for (const char* name :
       {"stts", "ctts", "cslg", "stss", "stps", "sdtp", "stsc", "stsz", "stz2", "stco", "co64"})
    if (t == Type{name[0], name[1], name[2], name[3]}) return true;
  return false;
}

// Rebuilds the boxes of `data` (children of a container): `change` gives a box's new
// bytes, or nothing to copy it as it is.
template <class Change>
Bytes rebuild(const uint8_t* data, size_t size, Change change) {
  Bytes out;
  auto list = children(data, size);
  if (!list) return Bytes(data, data + size);
  for (const auto& c : *list) {
    std::optional<Bytes> changed = change(c, data + c.bodyStart, c.end - c.bodyStart);
    if (changed)
      out.insert(out.end(), changed->begin(), changed->end());
    else
      out.insert(out.end(), data + c.start, data + c.end);
  }
  return out;
}

Bytes regularTrack(const uint8_t* body, size_t size, const FragmentedMovie::Track& t,
                   uint32_t movieTimescale) {
  Span span = spanOf(t);
  uint64_t movieDuration = rescaleUp(span.duration, movieTimescale, t.timescale);
  auto stbl = [&](const Child& c, const uint8_t* b, size_t n) -> std::optional<Bytes> {
    if (c.type != type("stbl")) return std::nullopt;
    Bytes kept = rebuild(b, n, [](const Child& k, const uint8_t*, size_t) -> std::optional<Bytes> {
      if (isSampleTable(k.type)) return Bytes{};
      return std::nullopt;
    });
    // The sample description stays first, the tables follow it.
    auto tables = sampleTables(t);
    kept.insert(kept.end(), tables.begin(), tables.end());
    return box(c.type, kept);
  };
  auto minf = [&](const Child& c, const uint8_t* b, size_t n) -> std::optional<Bytes> {
    if (c.type != type("minf")) return std::nullopt;
    return box(c.type, rebuild(b, n, stbl));
  };
  auto mdia = [&](const Child& c, const uint8_t* b, size_t n) -> std::optional<Bytes> {
    if (c.type == type("mdhd")) return box(c.type, withDuration(b, n, 1, span.duration, INT32_MAX));
    return minf(c, b, n);
  };
  return box(type("trak"),
             rebuild(body, size, [&](const Child& c, const uint8_t* b, size_t n) -> std::optional<Bytes> {
               if (c.type == type("tkhd")) {
                 auto tkhd = box(c.type, withDuration(b, n, 2, movieDuration, INT32_MAX));
                 auto edts = editList(span, t.timescale, movieTimescale);
                 tkhd.insert(tkhd.end(), edts.begin(), edts.end());
                 return tkhd;
               }
               if (c.type == type("edts")) return Bytes{};
               if (c.type == type("mdia")) return box(c.type, rebuild(b, n, mdia));
               return std::nullopt;
             }));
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
  for (const auto& t : movie.tracks)
    if (!t.samples.empty())
      longest = std::max(longest, rescaleUp(spanOf(t).duration, movieTimescale, t.timescale));
  size_t trak = 0;
  return box(type("moov"),
             rebuild(body, size, [&](const Child& c, const uint8_t* b, size_t n) -> std::optional<Bytes> {
               if (c.type == type("mvhd")) return box(c.type, withDuration(b, n, 1, longest, UINT32_MAX));
               if (c.type == type("mvex")) return Bytes{};
               if (c.type != type("trak")) return std::nullopt;
               const auto& t = movie.tracks[trak++];
               // A track without samples is left out, as regular movies do.
               if (t.samples.empty()) return Bytes{};
               return regularTrack(b, n, t, movieTimescale);
             }));
}

}  // namespace quillory::lnx
