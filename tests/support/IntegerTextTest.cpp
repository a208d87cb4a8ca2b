/*
 * Runs one table of texts through ParseIntegerText, which returns an empty optional on refusal,
 * and StrToInt, which must then throw EConvertError quoting the text. Decimal text must fit a
 * 32-bit int. Leading spaces are allowed, but not tabs or trailing blanks, and a sign may precede
 * a $ or 0x hexadecimal prefix.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "IntegerText.h"

namespace {

struct TIntegerTextCase {
  std::string Text;
  std::optional<int> Value = std::nullopt;  // refused
};

// Every field, element and setting that holds a number goes through this one rule.
const TIntegerTextCase kCases[] = {
    {.Text = "0", .Value = 0},
    {.Text = "6771", .Value = 6771},
    {.Text = "  20000", .Value = 20000},
    {.Text = "+7", .Value = 7},
    {.Text = "-5", .Value = -5},
    {.Text = "2147483647", .Value = 2147483647},
    {.Text = "-2147483648", .Value = -2147483647 - 1},
    {.Text = "2147483648"},
    {.Text = "-2147483649"},
    {.Text = "99999999999999999999"},
    {.Text = "$10", .Value = 16},
    {.Text = "$1a", .Value = 26},
    {.Text = "0x10", .Value = 16},
    {.Text = "0X1F", .Value = 31},
    {.Text = "-$10", .Value = -16},
    {.Text = "+0x7FFFFFFF", .Value = 2147483647},
    {.Text = "$80000000", .Value = -2147483647 - 1},
    {.Text = "$FFFFFFFF", .Value = -1},
    {.Text = "$100000000"},
    {.Text = "$"},
    {.Text = "0x"},
    {.Text = "-$"},
    {.Text = "$G"},
    {.Text = "0x1G"},
    {.Text = "12a"},
    {.Text = "1.5"},
    {.Text = ""},
    {.Text = " "},
    {.Text = "-"},
    {.Text = "+-5"},
    {.Text = "--1"},
    {.Text = "6771 "},
    {.Text = "7 x"},
    {.Text = "\t5"},
};

// Hexadecimal text of up to eight digits is read as 32 bits, so $80000000 gives the lowest int and
// $FFFFFFFF gives -1, while a ninth digit is refused.
TEST(IntegerText, OneRuleForEveryNumberText) {
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseIntegerText(c.Text), c.Value) << "text '" << c.Text << "'";
    if (c.Value) {
      // Accepted text must give the same value through both functions.
      EXPECT_EQ(StrToInt(c.Text), *c.Value) << "text '" << c.Text << "'";
    } else {
      try {
        StrToInt(c.Text);
        ADD_FAILURE() << "accepted '" << c.Text << "'";
      } catch (const EConvertError& error) {
        // Refusal must carry this exact message.
        EXPECT_EQ(std::string(error.what()), "'" + c.Text + "' is not a valid integer value");
      }
    }
  }
}

}  // namespace
