/*
 * Checks TLogBook, which queues texts from any thread through AddLogLine and moves them into its
 * held lines only on Take. Take splits each text into lines at CR LF, a lone CR or LF, then drops
 * the oldest lines to stay within a line bound and a byte bound. It reports how many lines it
 * dropped and added. Line, LineCount, HeldBytes and FirstSerial read the held state, and Clear
 * empties both the held and the queued lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LogBook.h"

namespace {

// Copies the held lines in order, so that a whole book can be compared with one EXPECT_EQ.
std::vector<std::string> HeldLines(const TLogBook& book) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < book.LineCount(); ++i) lines.emplace_back(book.Line(i));
  return lines;
}

TEST(LogBook, CountsLinesAsThePaneShowsThem) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::size_t Lines;
  };
  // A closing LF adds no line, yet an empty text still counts as one. "a\n\rb" gives three because
  // LF followed by CR is two breaks, unlike CR LF.
  const std::vector<TCase> cases = {
      {.Name = "empty", .Text = "", .Lines = 1},
      {.Name = "one", .Text = "abc", .Lines = 1},
      {.Name = "closing LF", .Text = "abc\n", .Lines = 1},
      {.Name = "CR LF", .Text = "a\r\nb", .Lines = 2},
      {.Name = "lone CR", .Text = "a\rb\r", .Lines = 2},
      {.Name = "blank lines", .Text = "\n\n", .Lines = 2},
      {.Name = "LF CR", .Text = "a\n\rb", .Lines = 3},
  };
  for (const TCase& c : cases) {
    // CountLogLines must agree with what Take makes of the same text.
    EXPECT_EQ(CountLogLines(c.Text), c.Lines) << c.Name;
    TLogBook book;
    book.AddLogLine(c.Text);
    book.Take();
    EXPECT_EQ(book.LineCount(), c.Lines) << c.Name;
  }
}

TEST(LogBook, TakeSplitsTextsAndReportsWhatChanged) {
  TLogBook book(TLogBook::TLimits{.Lines = 4, .Bytes = 1 << 20});
  book.AddLogLine("a\r\nb");
  book.AddLogLine("c");
  // Take reports only what changed since the previous Take.
  TLogBook::TChange change = book.Take();
  EXPECT_EQ(change.Dropped, 0u);
  EXPECT_EQ(change.Added, 3u);
  EXPECT_EQ(HeldLines(book), (std::vector<std::string>{"a", "b", "c"}));

  book.AddLogLine("d\ne");
  change = book.Take();
  // The bound is 4 lines: adding "d" and "e" to "a", "b" and "c" makes 5, so only "a" goes.
  // FirstSerial 1 means the oldest held line is the second one ever taken.
  EXPECT_EQ(change.Dropped, 1u);
  EXPECT_EQ(change.Added, 2u);
  EXPECT_EQ(HeldLines(book), (std::vector<std::string>{"b", "c", "d", "e"}));
  EXPECT_EQ(book.FirstSerial(), 1u);

  // A Take with nothing queued changes nothing.
  change = book.Take();
  EXPECT_EQ(change.Dropped, 0u);
  EXPECT_EQ(change.Added, 0u);
}

TEST(LogBook, ABatchLargerThanTheBoundKeepsOnlyItsNewestLines) {
  TLogBook book(TLogBook::TLimits{.Lines = 3, .Bytes = 1 << 20});
  book.AddLogLine("old");
  book.Take();
  // One text of many lines: only its last ones stay, the rest go without a split.
  book.AddLogLine("1\r\n2\r\n3\r\n4\r\n5\r\n");
  const TLogBook::TChange change = book.Take();
  EXPECT_EQ(change.Dropped, 1u);
  EXPECT_EQ(change.Added, 3u);
  EXPECT_EQ(HeldLines(book), (std::vector<std::string>{"3", "4", "5"}));
  // What stays of the cut text is all the book holds of it.
  EXPECT_EQ(book.HeldBytes(), std::string("3\r\n4\r\n5\r\n").size());

  // Many small texts between two takes: the queue keeps no more than the bound.
  for (int i = 0; i < 100; ++i) book.AddLogLine("line " + std::to_string(i));
  // Only the last three of the hundred queued texts remain.
  book.Take();
  EXPECT_EQ(HeldLines(book), (std::vector<std::string>{"line 97", "line 98", "line 99"}));
}

// Each text is 301 bytes: three make 903 and fit within 1000, while a fourth would make 1204 and
// pushes out the first.
TEST(LogBook, KeepsWithinItsByteBound) {
  TLogBook book(TLogBook::TLimits{.Lines = 100, .Bytes = 1000});
  const std::string block(300, 'x');
  for (int i = 0; i < 3; ++i) {
    book.AddLogLine(block + std::to_string(i));
    book.Take();
  }
  EXPECT_EQ(book.LineCount(), 3u);
  book.AddLogLine(block + "3");
  const TLogBook::TChange change = book.Take();
  EXPECT_EQ(change.Dropped, 1u);
  EXPECT_EQ(change.Added, 1u);
  EXPECT_LE(book.HeldBytes(), 1000u);
  EXPECT_EQ(book.Line(0), block + "1");
  EXPECT_EQ(book.Line(2), block + "3");

  // Between two takes too: the oldest queued texts go first.
  for (int i = 0; i < 10; ++i) book.AddLogLine(block + "q" + std::to_string(i));
  // Ten 302-byte texts arrive in one batch; three make 906 bytes, so only the last three stay and
  // the older queued texts are never held.
  book.Take();
  EXPECT_LE(book.HeldBytes(), 1000u);
  EXPECT_EQ(book.Line(book.LineCount() - 1), block + "q9");
  EXPECT_EQ(book.LineCount(), 3u);
}

TEST(LogBook, ATextLongerThanTheByteBoundKeepsItsStartAndSaysSo) {
  TLogBook book(TLogBook::TLimits{.Lines = 10, .Bytes = 200});
  // A two-byte character straddles the cut: it goes whole.
  std::string text(150, 'a');
  for (int i = 0; i < 100; ++i) text += "\xC3\xA4";
  book.AddLogLine(text);
  book.AddLogLine(std::string(text));
  book.Take();
  ASSERT_EQ(book.LineCount(), 1u);  // the second pushed the first out of the byte bound
  const std::string_view line = book.Line(0);
  EXPECT_LE(line.size(), 200u);
  EXPECT_EQ(line.substr(0, 150), std::string(150, 'a'));
  // The marker gives the original size: 150 single bytes plus 100 two-byte characters make 350.
  EXPECT_NE(line.find(" [350 bytes, cut to the log's limit]"), std::string_view::npos) << line;
  const std::size_t marker = line.find(" [");
  // Past the 150 leading bytes only two-byte characters follow, so a cut on a character boundary
  // leaves an even count before the marker.
  EXPECT_EQ((marker - 150) % 2, 0u) << "cut inside a character";
}

TEST(LogBook, ClearForgetsHeldAndQueuedLines) {
  TLogBook book;
  book.AddLogLine("a\nb");
  book.Take();
  book.AddLogLine("queued");
  // Clear keeps the serial count going: "a" and "b" were numbered 0 and 1, so the next first
  // serial is 2.
  book.Clear();
  EXPECT_EQ(book.LineCount(), 0u);
  EXPECT_EQ(book.HeldBytes(), 0u);
  EXPECT_EQ(book.FirstSerial(), 2u);
  // The queued text was forgotten too, so this Take adds nothing.
  book.Take();
  EXPECT_EQ(book.LineCount(), 0u);
}

TEST(LogBook, TextsFromManyThreadsStayWhole) {
  TLogBook book(TLogBook::TLimits{.Lines = 100000, .Bytes = 64 << 20});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&book, t] {
      for (int i = 0; i < 1000; ++i) book.AddLogLine("t" + std::to_string(t) + "\r\nend");
    });
  }
  for (std::thread& thread : threads) thread.join();
  book.Take();
  // 4 threads times 1000 texts, with two lines each.
  ASSERT_EQ(book.LineCount(), 8000u);
  // Lines must come in pairs, a "t" line followed by "end", which shows that no other thread's
  // text landed between the two lines of one text.
  for (std::size_t i = 0; i < book.LineCount(); i += 2) {
    EXPECT_EQ(book.Line(i).substr(0, 1), "t");
    EXPECT_EQ(book.Line(i + 1), "end");
  }
}

}  // namespace
