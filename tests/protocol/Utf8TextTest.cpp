#include <gtest/gtest.h>

#include <string>

#include "Utf8Text.h"

namespace {

struct TDecodeCase {
  const char* Name;
  std::string Bytes;
  std::string Text;
};

const std::string R = "\xEF\xBF\xBD";

const TDecodeCase kCases[] = {
    {.Name = "ascii", .Bytes = "caf", .Text = "caf"},
    {.Name = "latin1_byte", .Bytes = "caf\xE9", .Text = "caf" + R},
    {.Name = "latin1_inside", .Bytes = "<a>caf\xE9 au lait</a>", .Text = "<a>caf" + R + " au lait</a>"},
    {.Name = "umlaut_kept", .Bytes = "\xC3\xA4\xC3\xB6", .Text = "\xC3\xA4\xC3\xB6"},
    {.Name = "astral_kept", .Bytes = "\xF0\x9F\x98\x80", .Text = "\xF0\x9F\x98\x80"},
    {.Name = "overlong_slash", .Bytes = "\xC0\xAF", .Text = R + R},
    {.Name = "overlong_three", .Bytes = "\xE0\x80\xAF", .Text = R + R + R},
    {.Name = "surrogate", .Bytes = "\xED\xA0\x80", .Text = R + R + R},
    {.Name = "above_max", .Bytes = "\xF4\x90\x80\x80", .Text = R + R + R + R},
    {.Name = "truncated_three", .Bytes = "\xE2\x82x", .Text = R + "x"},
    {.Name = "truncated_at_end", .Bytes = "ab\xF0\x9F\x98", .Text = "ab" + R},
    {.Name = "lone_continuation", .Bytes = "\x80\xBF", .Text = R + R},
    {.Name = "ff_byte", .Bytes = "a\xFF" "b", .Text = "a" + R + "b"},
    // Past whole words of ASCII, and a character across a word's end.
    {.Name = "fault_after_two_words", .Bytes = "0123456789abcdef\xE9", .Text = "0123456789abcdef" + R},
    {.Name = "fault_last_of_word", .Bytes = "0123456\xE9" "89", .Text = "0123456" + R + "89"},
    {.Name = "umlaut_across_words", .Bytes = "0123456\xC3\xA4" "9abcdef", .Text = "0123456\xC3\xA4" "9abcdef"},
    {.Name = "truncated_after_words", .Bytes = "0123456789abcdef\xE2\x82", .Text = "0123456789abcdef" + R},
};

class TUtf8DecodeTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(TUtf8DecodeTest, EachIllFormedSubpartBecomesOneReplacement) {
  const TDecodeCase& c = GetParam();
  EXPECT_EQ(DecodeUtf8(c.Bytes), c.Text);
  EXPECT_EQ(IsUtf8(c.Bytes), c.Bytes == c.Text);
  EXPECT_TRUE(IsUtf8(DecodeUtf8(c.Bytes)));
  std::string inPlace = c.Bytes;
  std::size_t replaced = DecodeUtf8InPlace(inPlace);
  EXPECT_EQ(inPlace, c.Text);
  EXPECT_EQ(replaced == 0, c.Bytes == c.Text);
}

INSTANTIATE_TEST_SUITE_P(Table, TUtf8DecodeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TDecodeCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
