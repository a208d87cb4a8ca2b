/*
 * Converts text to a 32-bit int by one hand-written rule, with no locale involved; StrToInt throws
 * EConvertError where the rule refuses the text.
 */
#include "IntegerText.h"

#include <cstdint>

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above any base, so any other character fails the digit check in the loop.
  return 99;
}

}  // namespace

std::optional<int> ParseIntegerText(std::string_view text) {
  // Only spaces are skipped; a tab, or any blank after the digits, makes the text invalid.
  std::size_t pos = text.find_first_not_of(' ');
  if (pos == std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (text[pos] == '+' || text[pos] == '-') {
    negative = text[pos] == '-';
    ++pos;
  }
  int base = 10;
  if (pos < text.size() && text[pos] == '$') {
    base = 16;
    ++pos;
  } else if (pos + 1 < text.size() && text[pos] == '0' &&
             (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "$", is refused.
  if (pos >= text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos]);
    if (digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // The limit is checked after each digit, so the 64-bit sum cannot overflow before a long text
    // is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (base == 16) {
    // Hexadecimal spells the 32 bits themselves; a sign then negates that value.
    const auto bits = static_cast<std::uint32_t>(value);
    // "-$1" gives -1, and "-$FFFFFFFF" gives 1.
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
  }
  // Decimal accepts -2147483648 but refuses 2147483648.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  if (value > limit) return std::nullopt;
  return static_cast<int>(negative ? -static_cast<std::int64_t>(value)
                                   : static_cast<std::int64_t>(value));
}

int StrToInt(const std::string& text) {
  if (const auto value = ParseIntegerText(text)) return *value;
  throw EConvertError("'" + text + "' is not a valid integer value");
}
