#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogText.h"

namespace {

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
      // No character has more than three continuation bytes: the cut steps back no further.
      {.Name = "run of stray continuation bytes",
       .Text = "ab" + std::string(12, '\x80') + "cd",
       .Expected = "ab" + std::string(5, '\x80') + marker + "2 characters left out]"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ShortenLogText(c.Text, 10), c.Expected) << c.Name;
}

}  // namespace
