#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <string>

#include "ClientPrepare.h"

namespace {

// What the pane shows and what is sent from it: CR LF everywhere, every other
// character as it was.
TEST(PaneText, EveryLineBreakIsSentAsCrLf) {
  QPlainTextEdit pane;
  const struct {
    std::string In;
    std::string Sent;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb\rc\n", "a\r\nb\r\nc\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no\xC2\xA0"
       "break\tTab",
       "no\xC2\xA0"
       "break\tTab"},
      {"", ""},
  };
  for (const auto& testCase : cases) {
    pane.setPlainText(PaneTextOf(testCase.In));
    EXPECT_EQ(SendTextOf(pane.document()->toRawText()), testCase.Sent) << testCase.In;
  }
}

}  // namespace
