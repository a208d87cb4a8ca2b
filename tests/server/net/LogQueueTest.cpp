#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogQueue.h"

namespace {

TEST(TLogQueueTest, TextWithLineBreaksBecomesSeveralLines) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Lines;
  };
  const std::vector<TCase> cases = {
      {"one", {"one"}},
      {"", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"closing\r\n", {"closing"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r\rb\r", {"a", "", "b"}},
  };
  for (const TCase& c : cases) {
    // Room for exactly one line more: a text counted as longer than it is would
    // push the older line out.
    TLogQueue queue(c.Lines.size() + 1);
    queue.AddLogLine("older");
    queue.AddLogLine(c.Text);
    TLogQueue::TBatch batch = queue.Drain();
    std::vector<std::string> expected = {"older"};
    expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
    EXPECT_EQ(batch.Lines, expected) << c.Text;
    EXPECT_EQ(batch.Dropped, 0u);
  }
}

TEST(TLogQueueTest, DrainKeepsTheNewestLinesAndCountsTheRest) {
  TLogQueue queue(3);
  for (int i = 0; i < 5; ++i) queue.AddLogLine("line " + std::to_string(i));
  TLogQueue::TBatch batch = queue.Drain();
  EXPECT_EQ(batch.Lines, (std::vector<std::string>{"line 2", "line 3", "line 4"}));
  EXPECT_EQ(batch.Dropped, 2u);
  TLogQueue::TBatch empty = queue.Drain();
  EXPECT_TRUE(empty.Lines.empty());
  EXPECT_EQ(empty.Dropped, 0u);
}

TEST(TLogQueueTest, TextCutByTheLimitGivesItsLastLines) {
  TLogQueue queue(3);
  queue.AddLogLine("old");
  queue.AddLogLine("b\r\nc\nd\re");
  TLogQueue::TBatch batch = queue.Drain();
  EXPECT_EQ(batch.Lines, (std::vector<std::string>{"c", "d", "e"}));
  EXPECT_EQ(batch.Dropped, 2u);
}

TEST(TLogQueueTest, UndrainedQueueStaysBounded) {
  TLogQueue queue(10);
  for (int i = 0; i < 10000; ++i) queue.AddLogLine("line " + std::to_string(i));
  TLogQueue::TBatch batch = queue.Drain();
  ASSERT_EQ(batch.Lines.size(), 10u);
  EXPECT_EQ(batch.Lines.front(), "line 9990");
  EXPECT_EQ(batch.Lines.back(), "line 9999");
  EXPECT_EQ(batch.Dropped, 9990u);
}

// Writers on several threads while the UI side drains: every line arrives once or
// is counted as dropped, the lines of one text stay together, and each writer's
// texts keep their order.
TEST(TLogQueueTest, ConcurrentWritersAndDrainer) {
  constexpr int kWriters = 4;
  constexpr int kTexts = 5000;
  TLogQueue queue(1000000);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&queue, w] {
      for (int i = 0; i < kTexts; ++i) {
        std::string id = std::to_string(w) + ":" + std::to_string(i);
        queue.AddLogLine(id + "/a\r\n" + id + "/b");
      }
    });
  std::vector<std::string> all;
  std::atomic<bool> done{false};
  std::thread drainer([&] {
    while (!done) {
      TLogQueue::TBatch batch = queue.Drain();
      EXPECT_EQ(batch.Dropped, 0u);
      all.insert(all.end(), batch.Lines.begin(), batch.Lines.end());
      std::this_thread::yield();
    }
  });
  for (auto& writer : writers) writer.join();
  done = true;
  drainer.join();
  TLogQueue::TBatch rest = queue.Drain();
  all.insert(all.end(), rest.Lines.begin(), rest.Lines.end());

  ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * kWriters * kTexts));
  std::vector<int> next(kWriters, 0);
  for (std::size_t i = 0; i < all.size(); i += 2) {
    const std::string& first = all[i];
    std::size_t colon = first.find(':');
    int writer = std::stoi(first.substr(0, colon));
    int index = std::stoi(first.substr(colon + 1));
    EXPECT_EQ(index, next[writer]++) << first;
    EXPECT_EQ(first.substr(first.size() - 2), "/a");
    EXPECT_EQ(all[i + 1], first.substr(0, first.size() - 2) + "/b");
  }
}

}  // namespace
