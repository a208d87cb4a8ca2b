/*
 * Checks ConvertPortText against a table. Texts that give a port are compared with it; the rest
 * must throw EProtocolError whose text is the operator's message. The cases cover leading blanks
 * and a plus sign, the $ hexadecimal form, the bounds 1 and 65535, and two kinds of refusal: text
 * that is no integer and an integer outside the port range.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ParamName.h"
#include "PortText.h"
#include "ProtocolError.h"

namespace {

// A case with no Port expects a refusal with Message.
struct TPortCase {
  std::string Text;
  std::optional<int> Port = std::nullopt;  // refused
  std::string Message = {};                // the operator's message when refused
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

// Leading blanks pass but trailing ones do not; $1A8B reads as hexadecimal 6795. 4294967297 fails
// as no integer, while 70000, 0 and -5 parse and then fail the range check.
INSTANTIATE_TEST_SUITE_P(
    Texts, TConvertPortText,
    ::testing::Values(
        TPortCase{.Text = "6771", .Port = 6771}, TPortCase{.Text = "  6781", .Port = 6781},
        TPortCase{.Text = "+80", .Port = 80}, TPortCase{.Text = "65535", .Port = 65535},
        TPortCase{.Text = "1", .Port = 1}, TPortCase{.Text = "$1A8B", .Port = 6795},
        TPortCase{.Text = "", .Message = "'' is not a valid integer value"},
        TPortCase{.Text = "12a", .Message = "'12a' is not a valid integer value"},
        TPortCase{.Text = "6771 ", .Message = "'6771 ' is not a valid integer value"},
        TPortCase{.Text = "+-5", .Message = "'+-5' is not a valid integer value"},
        TPortCase{.Text = "+", .Message = "'+' is not a valid integer value"},
        TPortCase{.Text = "4294967297", .Message = "'4294967297' is not a valid integer value"},
        TPortCase{.Text = "70000", .Message = "70000 is not a valid port number (1 to 65535)"},
        TPortCase{.Text = "0", .Message = "0 is not a valid port number (1 to 65535)"},
        TPortCase{.Text = "-5", .Message = "-5 is not a valid port number (1 to 65535)"}),
    [](const auto& info) { return ParamName(info.index, info.param.Text); });

}  // namespace
