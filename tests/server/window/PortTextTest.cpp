/*
 * Table-tests ConvertPortText: an accepted text must give its port, and a refused one must throw
 * EProtocolError with exactly the operator's message. Leading blanks and a plus sign are accepted.
 * Trailing blanks, non-digits and values too large to be an integer get the integer message, and
 * parsed numbers outside 1 to 65535 get the range message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "PortText.h"
#include "ProtocolError.h"

namespace {

struct TPortCase {
  std::string Text;
  std::optional<int> Port;  // nullopt: refused
  std::string Message;      // the operator's message when refused
};

class TConvertPortText : public ::testing::TestWithParam<TPortCase> {};

TEST_P(TConvertPortText, GivesThePortOrTheOperatorsMessage) {
  const TPortCase& c = GetParam();
  if (c.Port) {
    EXPECT_EQ(ConvertPortText(c.Text), *c.Port);
    return;
  }
  try {
    ConvertPortText(c.Text);
    ADD_FAILURE() << "accepted '" << c.Text << "'";
  } catch (const EProtocolError& error) {
    EXPECT_EQ(error.what(), c.Message);
  }
}

// "4294967297" is refused as not an integer at all, while "-5", "0" and "70000" parse and fail
// only the range check.
INSTANTIATE_TEST_SUITE_P(
    Texts, TConvertPortText,
    ::testing::Values(
        TPortCase{"6771", 6771, ""}, TPortCase{"  6781", 6781, ""}, TPortCase{"+80", 80, ""},
        TPortCase{"65535", 65535, ""}, TPortCase{"1", 1, ""},
        TPortCase{"", std::nullopt, "'' is not a valid integer value"},
        TPortCase{"12a", std::nullopt, "'12a' is not a valid integer value"},
        TPortCase{"6771 ", std::nullopt, "'6771 ' is not a valid integer value"},
        TPortCase{"+-5", std::nullopt, "'+-5' is not a valid integer value"},
        TPortCase{"+", std::nullopt, "'+' is not a valid integer value"},
        TPortCase{"4294967297", std::nullopt, "'4294967297' is not a valid integer value"},
        TPortCase{"70000", std::nullopt, "70000 is not a valid port number (1 to 65535)"},
        TPortCase{"0", std::nullopt, "0 is not a valid port number (1 to 65535)"},
        TPortCase{"-5", std::nullopt, "-5 is not a valid port number (1 to 65535)"}));

}  // namespace
