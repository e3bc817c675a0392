#pragma once
// A strict JSON reader over bytes (RFC 8259, UTF-8 checked as RFC 3629 has it) for the
// sidecar's fast path: it reads values in place and answers only yes or no. The records
// are read by a subclass (SidecarJsonFastDecode.cpp).
//
// Threads: one reader per call, on the caller's thread.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "sidecar/SidecarJsonNumbers.hpp"
#include "sidecar/SidecarModel.hpp"

namespace quillory::sidecar_json {

// Deeper nesting is refused here (the tree decoder keeps no recursion and takes it), so
// that skipping an unknown member can never exhaust the stack.
constexpr int kDeepest = 256;

// Every reader starts at the first byte of its value (whitespace already skipped) and stops
// right after it; false means "refused", never more.
class JsonReader {
 protected:
  explicit JsonReader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string scratch_;  // keys and closed-set names that carry escapes

  // ---- JSON text ----
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool literal(std::string_view word) {
    if (end_ - p_ < static_cast<std::ptrdiff_t>(word.size()) ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  template <class Member>
  bool object(Member&& member) {
    if (!at('{') || ++depth_ > kDeepest) return false;
    ++p_;
    skipSpace();
    if (at('}')) {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      std::string_view key;
      if (!stringView(key)) return false;
      skipSpace();
      if (!at(':')) return false;
      ++p_;
      skipSpace();
      if (!member(key)) return false;
      skipSpace();
      if (at(',')) {
        ++p_;
        skipSpace();
      } else if (at('}')) {
        ++p_;
        --depth_;
        return true;
      } else {
        return false;
      }
    }
  }
  template <class Element>
  bool array(Element&& element) {
    if (!at('[') || ++depth_ > kDeepest) return false;
    ++p_;
    skipSpace();
    if (at(']')) {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!element()) return false;
      skipSpace();
      if (at(',')) {
        ++p_;
        skipSpace();
      } else if (at(']')) {
        ++p_;
        --depth_;
        return true;
      } else {
        return false;
      }
    }
  }
  bool skipValue() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object([this](std::string_view) { return skipValue(); });
      case '[':
        return array([this] { return skipValue(); });
      case '"': {
        std::string_view ignored;
        return stringView(ignored);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        std::string_view text;
        bool integer = false;
        double value;
        return number(text, integer, value);
      }
    }
  }

  // One UTF-8 sequence of 2 to 4 bytes, as RFC 3629 allows them (no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  bool utf8() {
    auto lead = static_cast<unsigned char>(*p_);
    auto follows = [this](int i, unsigned char lo, unsigned char hi) {
      if (end_ - p_ <= i) return false;
      auto c = static_cast<unsigned char>(p_[i]);
      return c >= lo && c <= hi;
    };
    int length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
      if (!follows(1, lo, hi)) return false;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      unsigned char lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
      if (!follows(1, lo, hi)) return false;
      length = 4;
    } else {
      return false;
    }
    for (int i = lead >= 0xE0 ? 2 : 1; i < length; ++i) {
      if (!follows(i, 0x80, 0xBF)) return false;
    }
    p_ += length;
    return true;
  }
  // Advances over characters that stand for themselves.
  bool plainRun() {
    while (p_ != end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c >= 0x80) {
        if (!utf8()) return false;
      } else if (c >= 0x20 && c != '"' && c != '\\') {
        ++p_;
      } else {
        break;
      }
    }
    return true;
  }
  bool hex4(unsigned& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    return true;
  }
  bool escape(std::string& out) {  // p_ just after the backslash
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    unsigned cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    auto put = [&out](unsigned byte) { out += static_cast<char>(byte); };
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
    return true;
  }
  // The rest of a string after its opening quote and a first plain run, appended to out.
  bool stringRest(std::string& out) {
    for (;;) {
      const char* run = p_;
      if (!plainRun()) return false;
      out.append(run, p_);
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == '"') return true;
      if (c != '\\' || !escape(out)) return false;  // a raw control character, or a bad escape
    }
  }
  bool string(std::string& out) {
    if (!at('"')) return false;
    ++p_;
    out.clear();
    return stringRest(out);
  }
  // A string without copying it when it has no escapes; valid until the next call.
  bool stringView(std::string_view& out) {
    if (!at('"')) return false;
    const char* start = ++p_;
    if (!plainRun()) return false;
    if (at('"')) {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    scratch_.assign(start, p_);
    if (!stringRest(scratch_)) return false;
    out = scratch_;
    return true;
  }
  static bool digit(const char* p) { return *p >= '0' && *p <= '9'; }
  // A number's text and value. The tree's parser fails on a number whose double overflows
  // (wherever it is); an underflow is refused too, as from_chars does not say which it was.
  bool number(std::string_view& text, bool& integer, double& value) {
    const char* start = p_;
    integer = true;
    if (at('-')) ++p_;
    if (at('0')) {
      ++p_;
    } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && digit(p_)) ++p_;
    } else {
      return false;
    }
    if (at('.')) {
      integer = false;
      ++p_;
      if (p_ == end_ || !digit(p_)) return false;
      while (p_ != end_ && digit(p_)) ++p_;
    }
    if (at('e') || at('E')) {
      integer = false;
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (p_ == end_ || !digit(p_)) return false;
      while (p_ != end_ && digit(p_)) ++p_;
    }
    text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    auto [end, status] = std::from_chars(start, p_, value);
    return status == std::errc() && end == p_ && std::isfinite(value);
  }

  // ---- leaves: the values the tree decoder would read ----
  bool read(double& out) {
    // Correctly rounded, as the tree's strtod and its integer-to-double conversion are.
    std::string_view text;
    bool integer = false;
    if (!number(text, integer, out)) return false;
    if (integer && text == "-0") out = 0;  // an integer 0 in the tree, read back as +0.0
    return true;
  }
  bool read(std::int64_t& out) {
    std::string_view text;
    bool integer = false;
    double ignored;
    if (!number(text, integer, ignored)) return false;
    auto value = exactInteger(text);
    if (!value) return false;
    out = *value;
    return true;
  }
  bool read(bool& out) {
    if (at('t') && literal("true")) {
      out = true;
      return true;
    }
    if (at('f') && literal("false")) {
      out = false;
      return true;
    }
    return false;
  }
  bool read(std::string& out) { return string(out); }
  template <class E>
  requires std::is_enum_v<E>
  bool read(E& out) {
    std::string_view text;
    if (!stringView(text)) return false;
    auto value = fromName<E>(text);
    if (!value) return false;
    out = *value;
    return true;
  }
};

}  // namespace quillory::sidecar_json
