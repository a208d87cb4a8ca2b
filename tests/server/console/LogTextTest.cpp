#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "LogText.h"

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLogLine(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

struct TLineCase {
  const char* Name;
  std::string Text;
  std::vector<std::string> Lines;
};

// Named, so the test's name shows no bytes of the case.
void PrintTo(const TLineCase& c, std::ostream* out) {
  *out << c.Name;
}

class LogLines : public ::testing::TestWithParam<TLineCase> {};

// The splitting, the count and where the last lines start must agree on every text,
// or the book would keep part of a line or the pane would lose one.
TEST_P(LogLines, SplitCountAndLastLinesAgree) {
  const TLineCase& c = GetParam();
  EXPECT_EQ(Lines(c.Text), c.Lines);
  EXPECT_EQ(CountLogLines(c.Text), c.Lines.size());
  for (std::size_t keep = 1; keep <= c.Lines.size(); ++keep) {
    const std::string rest = c.Text.substr(StartOfLastLogLines(c.Text, keep));
    const std::vector<std::string> expected(c.Lines.end() - static_cast<std::ptrdiff_t>(keep),
                                            c.Lines.end());
    EXPECT_EQ(Lines(rest), expected) << "last " << keep;
  }
  EXPECT_EQ(StartOfLastLogLines(c.Text, c.Lines.size() + 1), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, LogLines,
    ::testing::Values(
        TLineCase{.Name = "empty", .Text = "", .Lines = {""}},
        TLineCase{.Name = "one", .Text = "abc", .Lines = {"abc"}},
        TLineCase{.Name = "closing_LF", .Text = "abc\n", .Lines = {"abc"}},
        TLineCase{.Name = "closing_CR_LF", .Text = "abc\r\n", .Lines = {"abc"}},
        TLineCase{.Name = "CR_LF", .Text = "a\r\nb", .Lines = {"a", "b"}},
        TLineCase{.Name = "lone_CR", .Text = "a\rb\r", .Lines = {"a", "b"}},
        TLineCase{.Name = "blank_lines", .Text = "\n\n", .Lines = {"", ""}},
        TLineCase{.Name = "LF_CR", .Text = "a\n\rb", .Lines = {"a", "", "b"}},
        TLineCase{.Name = "mixed", .Text = "1\r\n2\n3\r4\r\n\r\n5", .Lines = {"1", "2", "3", "4", "", "5"}},
        TLineCase{.Name = "leading_break", .Text = "\r\nx", .Lines = {"", "x"}}),
    [](const ::testing::TestParamInfo<TLineCase>& info) { return std::string(info.param.Name); });

TEST(LogText, CharacterBoundariesAndCounts) {
  const std::string text = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a ä € 😀 z
  EXPECT_EQ(Utf8CharacterStart(text, 0), 0u);
  EXPECT_EQ(Utf8CharacterStart(text, 2), 1u);   // inside ä
  EXPECT_EQ(Utf8CharacterStart(text, 5), 3u);   // inside €
  EXPECT_EQ(Utf8CharacterStart(text, 8), 6u);   // inside 😀
  EXPECT_EQ(Utf8CharacterStart(text, 10), 10u);  // z
  EXPECT_EQ(Utf8CharacterStart(text, 99), text.size());
  EXPECT_EQ(CountUtf8Characters(text), 5u);
  // Long enough for the eight-byte steps, with characters across their edges.
  std::string longer;
  for (int i = 0; i < 37; ++i) longer += "x\xE2\x82\xAC";
  EXPECT_EQ(CountUtf8Characters(longer), 74u);
  EXPECT_EQ(Utf8PrefixOfCharacters(text, 0), 0u);
  EXPECT_EQ(Utf8PrefixOfCharacters(text, 3), 6u);
  EXPECT_EQ(Utf8PrefixOfCharacters(text, 99), text.size());
}

TEST(LogText, LongTextKeepsItsStartAndSaysWhatWasLeftOut) {
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  const std::string marker = "\xE2\x80\xA6 [";
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Expected;
  };
  // At most 10 bytes of a text stay.
  const std::vector<TCase> cases = {
      {.Name = "exactly the limit", .Text = "0123456789", .Expected = "0123456789"},
      {.Name = "one byte over",
       .Text = "0123456789A",
       .Expected = "0123456789" + marker + "1 characters left out]"},
      {.Name = "cut falls inside a character",
       .Text = "012345678" + euro + "xy",
       .Expected = "012345678" + marker + "3 characters left out]"},
      {.Name = "cut falls after a whole character",
       .Text = "0123456" + euro + smile,
       .Expected = "0123456" + euro + marker + "1 characters left out]"},
      {.Name = "long multi-byte rest",
       .Text = std::string(10, 'a') + euro + "b" + smile + euro + euro + smile + "cdefgh" + euro,
       .Expected = std::string(10, 'a') + marker + "13 characters left out]"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ShortenLogText(c.Text, 10), c.Expected) << c.Name;
}

}  // namespace
