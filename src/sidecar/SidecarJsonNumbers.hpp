#pragma once
// Parsing that keeps integers exact. nlohmann hands every number with a fraction or an
// exponent, and every integer beyond 64 bits, over as a double; read back as an integer,
// such a double can look whole and in range when its text was neither
// (-9223372036854775809 rounds to -2^63, 9007199254740993.5 to a whole double). The
// parser below turns number texts that are exactly a 64-bit integer ("1500.0", "4e3")
// into integers and leaves every other one a double.
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quillory::sidecar_json {

// The integer a JSON number text stands for, when it is whole and fits 64 bits exactly.
inline std::optional<std::int64_t> exactInteger(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t mantissaEnd = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, mantissaEnd);
  std::int64_t exponent = 0;
  if (mantissaEnd != std::string_view::npos) {
    std::string_view e = text.substr(mantissaEnd + 1);
    bool exponentNegative = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
    for (char c : e)
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000);  // caps huge ones
    if (exponentNegative) exponent = -exponent;
  }
  // The lexer writes the locale's decimal point into the text it hands over, which is not
  // always '.'; any non-digit in the mantissa is that point.
  std::size_t point = mantissa.find_first_not_of("0123456789");
  if (point != std::string_view::npos) exponent -= static_cast<std::int64_t>(mantissa.size() - point - 1);

  // Significant digits: from the first non-zero digit to the last one.
  std::uint64_t value = 0;
  int significant = 0;
  std::int64_t trailingZeros = 0;
  for (char c : mantissa) {
    if (c < '0' || c > '9') continue;
    if (c == '0') {
      if (significant > 0) ++trailingZeros;
      continue;
    }
    for (; trailingZeros > 0; --trailingZeros) {
      if (++significant > 19) return std::nullopt;
      value *= 10;
    }
    if (++significant > 19) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (significant == 0) return 0;
  std::int64_t scale = exponent + trailingZeros;
  if (scale < 0 || significant + scale > 19) return std::nullopt;  // a fraction, or 20+ digits
  for (; scale > 0; --scale) value *= 10;  // at most 19 digits: no overflow of 64 unsigned bits
  constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (value > maxPositive + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// nlohmann's DOM builder with exact integers. The parser calls number_float through this
// type, so hiding the base member is enough.
class ExactIntegerDomParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
  using Base::Base;

  bool number_float(double value, const std::string& text) {
    // Negative zero stays a double so that double members keep its sign.
    if (!(value == 0 && std::signbit(value))) {
      if (auto integer = exactInteger(text)) return Base::number_integer(*integer);
    }
    return Base::number_float(value, text);
  }
};

}  // namespace quillory::sidecar_json
