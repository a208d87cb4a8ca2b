#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The one text-to-integer rule of the kit, used for every field, element and setting
// that holds a number: optional leading blanks and a sign, then decimal digits, or
// hexadecimal digits after "$" or "0x". Decimal must fit 32 signed bits; hexadecimal
// takes the whole 32 bits, so "$FFFFFFFF" is -1. Nothing may follow the digits.
std::optional<int> ParseIntegerText(std::string_view text);

// A text the rule refuses; the message is the one the operator sees.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ParseIntegerText, or EConvertError "'%s' is not a valid integer value".
int StrToInt(const std::string& text);
