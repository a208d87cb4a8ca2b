#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachTextLine(text, [&](std::string_view line) { lines.emplace_back(line); });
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

class TextLines : public ::testing::TestWithParam<TLineCase> {};

// The splitting, the count and where the last lines start must agree on every text,
// or the log book would keep part of a line or the pane would lose one.
TEST_P(TextLines, SplitCountAndLastLinesAgree) {
  const TLineCase& c = GetParam();
  EXPECT_EQ(Lines(c.Text), c.Lines);
  EXPECT_EQ(CountTextLines(c.Text), c.Lines.size());
  for (std::size_t keep = 1; keep <= c.Lines.size(); ++keep) {
    const std::string rest = c.Text.substr(StartOfLastTextLines(c.Text, keep));
    const std::vector<std::string> expected(c.Lines.end() - static_cast<std::ptrdiff_t>(keep),
                                            c.Lines.end());
    EXPECT_EQ(Lines(rest), expected) << "last " << keep;
  }
  EXPECT_EQ(StartOfLastTextLines(c.Text, c.Lines.size() + 1), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, TextLines,
    ::testing::Values(TLineCase{.Name = "empty", .Text = "", .Lines = {""}},
                      TLineCase{.Name = "one", .Text = "abc", .Lines = {"abc"}},
                      TLineCase{.Name = "closing_LF", .Text = "abc\n", .Lines = {"abc"}},
                      TLineCase{.Name = "closing_CR_LF", .Text = "abc\r\n", .Lines = {"abc"}},
                      TLineCase{.Name = "CR_LF", .Text = "a\r\nb", .Lines = {"a", "b"}},
                      TLineCase{.Name = "lone_CR", .Text = "a\rb\r", .Lines = {"a", "b"}},
                      TLineCase{.Name = "blank_lines", .Text = "\n\n", .Lines = {"", ""}},
                      TLineCase{.Name = "LF_CR", .Text = "a\n\rb", .Lines = {"a", "", "b"}},
                      TLineCase{.Name = "mixed",
                                .Text = "1\r\n2\n3\r4\r\n\r\n5",
                                .Lines = {"1", "2", "3", "4", "", "5"}},
                      TLineCase{.Name = "leading_break", .Text = "\r\nx", .Lines = {"", "x"}}),
    [](const ::testing::TestParamInfo<TLineCase>& info) { return std::string(info.param.Name); });

// A place is told as an editor shows it, with the same line breaks as the lines above.
TEST(TextPlace, LineColumnAndLineText) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::size_t Offset;
    std::size_t Line;
    std::size_t Column;
    std::string LineText;
  };
  // Name, text, offset; line, column and the line's text expected.
  const std::vector<TCase> cases = {
      {"start", "<a/>", 0, 1, 1, "<a/>"},
      {"after LF", "<a>\n<b>", 5, 2, 2, "<b>"},
      {"after CR LF", "<a>\r\n<b>", 5, 2, 1, "<b>"},
      {"on the LF of a CR LF", "<a>\r\n<b>", 4, 1, 5, "<a>"},
      {"after a lone CR", "<a>\r<b>\r", 5, 2, 2, "<b>"},
      {"columns in characters", "x\n\xC3\xA4\xE2\x82\xAC<", 7, 2, 3, "\xC3\xA4\xE2\x82\xAC<"},
      {"after the closing break", "<a>\r\n", 5, 2, 1, ""},
      {"past the end", "ab\ncd", 99, 2, 3, "cd"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTextPlace place = FindTextPlace(c.Text, c.Offset);
    EXPECT_EQ(place.Line, c.Line);
    EXPECT_EQ(place.Column, c.Column);
    EXPECT_EQ(place.LineText, c.LineText);
  }
}

TEST(Utf8Characters, BoundariesAndCounts) {
  const std::string text = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a ä € 😀 z
  EXPECT_EQ(Utf8CharacterStart(text, 0), 0u);
  EXPECT_EQ(Utf8CharacterStart(text, 2), 1u);    // inside ä
  EXPECT_EQ(Utf8CharacterStart(text, 5), 3u);    // inside €
  EXPECT_EQ(Utf8CharacterStart(text, 8), 6u);    // inside 😀
  EXPECT_EQ(Utf8CharacterStart(text, 10), 10u);  // z
  EXPECT_EQ(Utf8CharacterStart(text, 99), text.size());
  // A run of continuation bytes is no character: at most three are stepped back over.
  EXPECT_EQ(Utf8CharacterStart("a" + std::string(8, '\x80'), 8), 5u);
  EXPECT_EQ(CountUtf8Characters(text), 5u);
  // Long enough for the eight-byte steps, with characters across their edges.
  std::string longer;
  for (int i = 0; i < 37; ++i) longer += "x\xE2\x82\xAC";
  EXPECT_EQ(CountUtf8Characters(longer), 74u);
  EXPECT_EQ(Utf8PrefixOfCharacters(text, 0), 0u);
  EXPECT_EQ(Utf8PrefixOfCharacters(text, 3), 6u);
  EXPECT_EQ(Utf8PrefixOfCharacters(text, 99), text.size());
  // Counted as CountUtf8Characters counts: stray continuation bytes go with the character
  // before them, or before the first one.
  EXPECT_EQ(Utf8PrefixOfCharacters("\x80\x80"
                                   "ab",
                                   1),
            3u);
  EXPECT_EQ(CountUtf8Characters(std::string_view("\x80\x80"
                                                 "ab",
                                                 3)),
            1u);
}

// The eight-byte steps judge every byte value alike in every place of a word: only
// 0x80-0xBF are continuations, whatever stands beside them.
TEST(Utf8Text, CountsEveryByteInEveryPlaceOfAWord) {
  for (int value = 0; value < 256; ++value) {
    const bool continuation = value >= 0x80 && value < 0xC0;
    for (std::size_t at = 0; at < 16; ++at) {
      for (char beside : {'a', '\x80', '\xFF'}) {
        std::string text(16, beside);
        text[at] = static_cast<char>(value);
        const std::size_t besides = beside == '\x80' ? 15 : 0;
        EXPECT_EQ(CountUtf8Characters(text), 16 - besides - (continuation ? 1 : 0))
            << "byte " << value << " at " << at << " beside " << int(beside);
      }
    }
  }
}

// One cutter for the log, the pane and the sender's report: the kept start ends before
// a character that would not fit whole, and the note counts what was cut off.
TEST(CutTextWithNote, KeepsTheStartAndCountsTheRest) {
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  const std::string marker = "\xE2\x80\xA6 [";
  constexpr TCutCount kCharacters = TCutCount::Characters;
  constexpr TCutCount kBytes = TCutCount::Bytes;
  struct TCase {
    const char* Name;
    std::string Text;
    TCutCount Count;
    std::string Expected;
  };
  // At most 10 bytes of a text stay.
  const std::vector<TCase> cases = {
      {"exactly the limit", "0123456789", kCharacters, "0123456789"},
      {"one byte over", "0123456789A", kCharacters,
       "0123456789" + marker + "1 characters left out]"},
      {"cut inside a character", "012345678" + euro + "xy", kCharacters,
       "012345678" + marker + "3 characters left out]"},
      {"cut inside a character, in bytes", "012345678" + euro + "xy", kBytes,
       "012345678" + marker + "5 bytes left out]"},
      {"cut after a whole character", "0123456" + euro + smile, kCharacters,
       "0123456" + euro + marker + "1 characters left out]"},
      {"cut after a whole character, in bytes", "0123456" + euro + smile, kBytes,
       "0123456" + euro + marker + "4 bytes left out]"},
      {"long multi-byte rest",
       std::string(10, 'a') + euro + "b" + smile + euro + euro + smile + "cdefgh" + euro,
       kCharacters, std::string(10, 'a') + marker + "13 characters left out]"},
      // No character has more than three continuation bytes: the cut steps back no further.
      {"run of stray continuation bytes", "ab" + std::string(12, '\x80') + "cd", kCharacters,
       "ab" + std::string(5, '\x80') + marker + "2 characters left out]"},
      {"run of stray continuation bytes, in bytes", "ab" + std::string(12, '\x80') + "cd", kBytes,
       "ab" + std::string(5, '\x80') + marker + "9 bytes left out]"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(CutTextWithNote(c.Text, 10, "left out", c.Count), c.Expected) << c.Name;
}

}  // namespace
