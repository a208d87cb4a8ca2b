#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExchangeLog.h"
#include "LogBook.h"
#include "RequestHandler.h"

namespace {

std::vector<std::string> HeldLines(TLogBook& book) {
  book.Take();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < book.LineCount(); ++i) lines.emplace_back(book.Line(i));
  return lines;
}

// A context whose log keeps each text it is handed, as it was handed.
TServerContext ContextLoggingTo(std::vector<std::string>& given) {
  TServerContext context;
  context.AddLogLine = [&given](const std::string& text) { given.push_back(text); };
  return context;
}

struct TJoinCase {
  const char* Label;
  std::vector<std::string> Texts;
  int HandOvers;  // how many texts the program's log is given for them
};

// Whatever an exchange logs, the log holds the lines it would hold had each text
// been handed over alone.
TEST(ExchangeLog, JoinedTextsGiveTheLinesOfSeparateOnes) {
  const std::string longText(kLongestJoinedLogText + 1, 'x');
  const std::vector<TJoinCase> cases = {
      {"an exchange",
       {"----------\r\n<a/>\r\n----------", "item: 1, 2, 3x\r\npayment: 1, 6",
        "==========\r\n<r/>\r\n=========="},
       1},
      {"a text ending in a break", {"abc\r\n", "def", "ghi\n", "\r\njkl"}, 1},
      {"a blank line at the end of a text", {"abc\r\n\r\n", "x"}, 1},
      {"CR at the end, LF at the start", {"abc\r", "\ndef"}, 2},
      {"an empty text", {"a", "", "b"}, 3},
      {"a long text", {"----------", longText, "----------"}, 3},
  };
  for (const TJoinCase& test : cases) {
    SCOPED_TRACE(test.Label);
    TLogBook alone;
    for (const std::string& text : test.Texts) alone.AddLogLine(text);

    TLogBook joined;
    int handOvers = 0;
    TServerContext context;
    context.AddLogLine = [&](const std::string& text) {
      ++handOvers;
      joined.AddLogLine(text);
    };
    {
      TExchangeLog exchangeLog(context);
      for (const std::string& text : test.Texts) context.AddLogLine(text);
    }
    EXPECT_EQ(HeldLines(joined), HeldLines(alone));
    EXPECT_EQ(handOvers, test.HandOvers);
    // The program's sink is back once the exchange is logged.
    context.AddLogLine("after");
    EXPECT_EQ(handOvers, test.HandOvers + 1);
  }
}

// A block between two rule lines joins as the three texts would, or not at all.
TEST(ExchangeLog, BlockBetweenRulesJoinsWholeOrNotAtAll) {
  std::string joined = "127.0.0.1 Connect";
  EXPECT_TRUE(JoinBetweenRules(joined, "----------", "<a/>\r\n"));
  EXPECT_EQ(joined, "127.0.0.1 Connect\r\n----------\r\n<a/>\r\n----------");
  // The text joins, the closing rule would not: nothing of the block stays.
  std::string empty;
  EXPECT_FALSE(JoinBetweenRules(empty, "==========", std::string(kLongestJoinedLogText - 20, 'x')));
  EXPECT_EQ(empty, "");
  const std::string before = joined;
  EXPECT_FALSE(JoinBetweenRules(joined, "==========", std::string(kLongestJoinedLogText, 'y')));
  EXPECT_EQ(joined, before);
}

// A text of an exchange: plain, or a block between two rule lines when Rule is set.
struct TPiece {
  std::string Rule;
  std::string Text;
};

// Blocks joined in place, in a buffer a connection keeps, give the log the lines of
// the separate texts: when they fit, when what was joined must go first, and when a
// block cannot be one text even alone.
TEST(ExchangeLog, BlocksJoinedInPlaceGiveTheLinesOfSeparateTexts) {
  const std::string nearlyFull(kLongestJoinedLogText - 30, 'n');
  const std::string tooLong(kLongestJoinedLogText, 'l');
  const std::vector<std::pair<const char*, std::vector<TPiece>>> cases = {
      {"an exchange", {{"----------", "<a/>\r\n"}, {"", "item: 1, 2, 3x"}, {"==========", "<r/>"}}},
      {"a block after a nearly full text", {{"", nearlyFull}, {"----------", "<a/>"}}},
      {"a block too long alone", {{"", "Connect"}, {"----------", tooLong}, {"", "after"}}},
      {"an empty text between rules", {{"", "x"}, {"==========", ""}, {"", "y"}}},
      {"a text ending in CR before a block", {{"", "abc\r"}, {"----------", "\n<a/>"}}},
  };
  std::string buffer = "left from the exchange before";
  for (const auto& [label, pieces] : cases) {
    SCOPED_TRACE(label);
    TLogBook alone;
    for (const TPiece& piece : pieces) {
      if (!piece.Rule.empty()) alone.AddLogLine(piece.Rule);
      alone.AddLogLine(piece.Text);
      if (!piece.Rule.empty()) alone.AddLogLine(piece.Rule);
    }
    TLogBook joined;
    TServerContext context;
    context.AddLogLine = [&joined](const std::string& text) { joined.AddLogLine(text); };
    {
      TExchangeLog exchangeLog(context, buffer);
      for (const TPiece& piece : pieces) {
        if (piece.Rule.empty() || exchangeLog.AddBetweenRules(piece.Rule, piece.Text)) {
          if (piece.Rule.empty()) context.AddLogLine(piece.Text);
          continue;
        }
        context.AddLogLine(piece.Rule);
        context.AddLogLine(piece.Text);
        context.AddLogLine(piece.Rule);
      }
    }
    EXPECT_EQ(HeldLines(joined), HeldLines(alone));
  }
}

TEST(ExchangeLog, FlushHandsOverWhatWasJoinedBeforeAWait) {
  std::vector<std::string> given;
  TServerContext context = ContextLoggingTo(given);
  {
    TExchangeLog exchangeLog(context);
    context.AddLogLine("----------\r\n<a/>\r\n----------");
    context.AddLogLine("Rule \"slow\" matched");
    FlushExchangeLog(context);
    EXPECT_EQ(given, std::vector<std::string>{
                         "----------\r\n<a/>\r\n----------\r\nRule \"slow\" matched"});
    context.AddLogLine("==========\r\n<r/>\r\n==========");
  }
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[1], "==========\r\n<r/>\r\n==========");
  // Without an exchange log, and without a sink, there is nothing to flush.
  FlushExchangeLog(context);
  TServerContext silent;
  TExchangeLog nothing(silent);
  EXPECT_FALSE(silent.AddLogLine);
}

}  // namespace
