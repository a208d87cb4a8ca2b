#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LogBook.h"
#include "LogHandOver.h"
#include "LogText.h"

namespace {

std::vector<std::string> HeldLines(const TLogBook& book) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < book.LineCount(); ++i) lines.emplace_back(book.Line(i));
  return lines;
}

TEST(LogBook, TakeSplitsTextsAndReportsWhatChanged) {
  TLogBook book(TLogBook::TLimits{.Lines = 4, .Bytes = 1 << 20});
  book.AddLogLine("a\r\nb");
  book.AddLogLine("c");
  TLogBook::TChange change = book.Take();
  EXPECT_EQ(change.Dropped, 0u);
  EXPECT_EQ(change.Added, 3u);
  EXPECT_EQ(HeldLines(book), (std::vector<std::string>{"a", "b", "c"}));

  book.AddLogLine("d\ne");
  change = book.Take();
  EXPECT_EQ(change.Dropped, 1u);
  EXPECT_EQ(change.Added, 2u);
  EXPECT_EQ(HeldLines(book), (std::vector<std::string>{"b", "c", "d", "e"}));
  EXPECT_EQ(book.FirstSerial(), 1u);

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
  book.Take();
  EXPECT_EQ(HeldLines(book), (std::vector<std::string>{"line 97", "line 98", "line 99"}));
}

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
  book.Take();
  EXPECT_LE(book.HeldBytes(), 1000u);
  EXPECT_EQ(book.Line(book.LineCount() - 1), block + "q9");
  EXPECT_EQ(book.LineCount(), 3u);
}

TEST(LogBook, ATextLongerThanTheByteBoundKeepsItsStartAndSaysSo) {
  TLogBook book(TLogBook::TLimits{.Lines = 10, .Bytes = 200});
  // A two-byte character straddles the cut: it goes whole.
  std::string text(135, 'a');
  for (int i = 0; i < 100; ++i) text += "\xC3\xA4";
  book.AddLogLine(text);
  book.AddLogLine(std::string(text));
  book.Take();
  ASSERT_EQ(book.LineCount(), 1u);  // the second pushed the first out of the byte bound
  const std::string_view line = book.Line(0);
  EXPECT_LE(line.size(), 200u);
  // The same note as a text over TextBytes; the character at the cut goes whole.
  EXPECT_EQ(line, std::string(135, 'a') + "\xE2\x80\xA6 [100 characters left out]");

  // At the default bounds a flood of 16 MiB texts keeps within 64 MiB, each at 1 MiB.
  TLogBook flooded;
  const std::string large(std::size_t{16} << 20, 'x');
  for (int i = 0; i < 70; ++i) flooded.AddLogLine(large);
  flooded.Take();
  EXPECT_LE(flooded.HeldBytes(), std::size_t{64} << 20);
  ASSERT_GT(flooded.LineCount(), 0u);
  EXPECT_EQ(flooded.Line(flooded.LineCount() - 1),
            ShortenLogText(large, std::size_t{1} << 20));
}

TEST(LogBook, ClearForgetsHeldAndQueuedLines) {
  TLogBook book;
  book.AddLogLine("a\nb");
  book.Take();
  book.AddLogLine("queued");
  book.Clear();
  EXPECT_EQ(book.LineCount(), 0u);
  EXPECT_EQ(book.HeldBytes(), 0u);
  EXPECT_EQ(book.FirstSerial(), 2u);
  book.Take();
  EXPECT_EQ(book.LineCount(), 0u);
}

// Adders on several threads while the window's thread takes: every line arrives
// once, the lines of one text stay together, and each thread's texts keep their order.
TEST(LogBook, TextsFromManyThreadsStayWholeAndInOrder) {
  constexpr int kWriters = 4;
  constexpr int kTexts = 5000;
  TLogBook book(TLogBook::TLimits{.Lines = 1000000, .Bytes = std::size_t{256} << 20});
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&book, w] {
      for (int i = 0; i < kTexts; ++i) {
        const std::string id = std::to_string(w) + ":" + std::to_string(i);
        book.AddLogLine(id + "/a\r\n" + id + "/b");
      }
    });
  std::atomic<bool> done{false};
  std::thread taker([&] {
    while (!done) {
      EXPECT_EQ(book.Take().Dropped, 0u);
      std::this_thread::yield();
    }
  });
  for (std::thread& writer : writers) writer.join();
  done = true;
  taker.join();
  book.Take();

  ASSERT_EQ(book.LineCount(), static_cast<std::size_t>(2 * kWriters * kTexts));
  std::vector<int> next(kWriters, 0);
  for (std::size_t i = 0; i < book.LineCount(); i += 2) {
    const std::string first(book.Line(i));
    const std::size_t colon = first.find(':');
    const int writer = std::stoi(first.substr(0, colon));
    EXPECT_EQ(std::stoi(first.substr(colon + 1)), next[writer]++) << first;
    EXPECT_EQ(first.substr(first.size() - 2), "/a");
    EXPECT_EQ(book.Line(i + 1), first.substr(0, first.size() - 2) + "/b");
  }
}

// A file's hand-over loses nothing: when the writer falls behind, adders wait for
// it instead of dropping the oldest, and the texts come out in order.
TEST(LogHandOver, AWaitingHandOverKeepsEveryTextAndHoldsAddersAtItsBound) {
  TLogHandOver handOver({.Lines = 10, .Bytes = 100, .TextBytes = 50},
                        TLogHandOver::TWhenFull::Wait);
  std::atomic<int> added{0};
  std::thread adder([&] {
    for (int i = 0; i < 200; ++i) {
      handOver.Add(std::string(9, 'x') + std::to_string(i % 10));
      ++added;
    }
  });
  std::vector<std::string> taken;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (taken.size() < 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Never more waits than the bound and the one text that passed it.
    EXPECT_LE(handOver.WaitingBytes(), 110u);
    for (TLogHandOver::TText& text : handOver.TakeAll()) taken.push_back(std::move(text.Text));
  }
  adder.join();
  ASSERT_EQ(taken.size(), 200u);
  for (std::size_t i = 0; i < taken.size(); ++i)
    EXPECT_EQ(taken[i], std::string(9, 'x') + std::to_string(i % 10)) << i;
  EXPECT_EQ(handOver.WaitingBytes(), 0u);
  EXPECT_EQ(handOver.WaitingLines(), 0u);
}

}  // namespace
