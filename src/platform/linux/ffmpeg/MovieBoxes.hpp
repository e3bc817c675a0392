#pragma once
// The box structure of QuickTime files, in memory: bounded big-endian reads, the boxes
// inside a span, and new boxes. Shared by the reader of fragmented movies and the builder
// of regular movie headers; nothing here touches a file.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillory::lnx::boxes {

using Bytes = std::vector<uint8_t>;
using Type = std::array<char, 4>;

constexpr Type type(const char (&t)[5]) { return {t[0], t[1], t[2], t[3]}; }

// Big-endian reads within a span; a read past the end makes the span bad, never a crash.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool bad = false;

  bool has(size_t n) {
    if (pos + n > size) bad = true;
    return !bad;
  }
  uint64_t read(int bytes) {
    if (!has(bytes)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | data[pos++];
    return v;
  }
  uint32_t u32() { return static_cast<uint32_t>(read(4)); }
  uint64_t u64() { return read(8); }
  void skip(size_t n) {
    if (has(n)) pos += n;
  }
};

inline void put(Bytes& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void putType(Bytes& out, Type t) { out.insert(out.end(), t.begin(), t.end()); }

// One box inside a span: its type and where its body lies.
struct Child {
  Type type{};
  size_t start = 0, bodyStart = 0, end = 0;
};

// The boxes of a span in order; nothing when any of them runs past the span.
inline std::optional<std::vector<Child>> children(const uint8_t* data, size_t size) {
  std::vector<Child> out;
  size_t pos = 0;
  while (pos < size) {
    Reader r{data + pos, size - pos};
    uint64_t boxSize = r.u32();
    Child c;
    c.start = pos;
    for (auto& ch : c.type) ch = static_cast<char>(r.read(1));
    if (boxSize == 1) boxSize = r.u64();
    if (r.bad || boxSize < r.pos || boxSize > size - pos) return std::nullopt;
    c.bodyStart = pos + r.pos;
    c.end = pos + boxSize;
    out.push_back(c);
    pos = c.end;
  }
  return out;
}

}  // namespace quillory::lnx::boxes
