/*
 * Tests for TLogQueue, a bounded queue that turns each text given to AddLogLine into lines and
 * hands them out in batches from Drain, along with a count of the lines it dropped. The
 * constructor's arguments are, as these tests use them, a line bound, a byte bound for the whole
 * queue and a byte bound for any one text. The tests cover line splitting, keeping the newest
 * lines when a bound is passed, cutting long texts, Drain's byte cap and writers on several
 * threads. One test also checks that kitnet::LogBetweenRules splits into the same lines as three
 * separate texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ListenerRun.h"
#include "LogQueue.h"

namespace {

TEST(TLogQueueTest, TextWithLineBreaksBecomesSeveralLines) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Lines;
  };
  // CR, LF and CRLF each end one line, and a single break at the very end adds no empty line, so
  // "closing\r\n" gives one line while "\n\n" gives two empty ones; "a\r\rb\r" shows that two lone
  // CRs are two breaks, not one CRLF.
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
    // Zero drops proves the text was counted as exactly its own lines, since any extra line would
    // have pushed "older" out.
    EXPECT_EQ(batch.Dropped, 0u);
  }
}

// A request or reply between its rules, handed over as one text, gives the lines
// three hand-overs give, whatever break it ends with.
TEST(TLogQueueTest, TextBetweenRulesGivesTheSameLinesAsThreeTexts) {
  // The 70000-byte text stays under the 1 MiB per-text bound below, so it is not cut and must
  // still split the same way.
  const std::vector<std::string> texts = {"", "<a/>", "<a/>\r\n", "<a/>\r", "<a/>\n",
                                          "one\r\ntwo\r\n\r\n", "\r\n",
                                          std::string(70000, 'x') + "\r\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 20)));
    TLogQueue joined(100, 1u << 20, 1u << 20);
    TServerContext context;
    context.AddLogLine = [&joined](const std::string& part) { joined.AddLogLine(part); };
    // The rule, the text and the rule again reach AddLogLine as one text here, so the queue's
    // splitting must match what three separate texts give.
    kitnet::LogBetweenRules(context, "----------", text);
    TLogQueue separate(100, 1u << 20, 1u << 20);
    for (const std::string& part : {std::string("----------"), text, std::string("----------")})
      separate.AddLogLine(part);
    EXPECT_EQ(joined.Drain().Lines, separate.Drain().Lines);
  }
}

TEST(TLogQueueTest, DrainKeepsTheNewestLinesAndCountsTheRest) {
  TLogQueue queue(3);
  for (int i = 0; i < 5; ++i) queue.AddLogLine("line " + std::to_string(i));
  TLogQueue::TBatch batch = queue.Drain();
  EXPECT_EQ(batch.Lines, (std::vector<std::string>{"line 2", "line 3", "line 4"}));
  EXPECT_EQ(batch.Dropped, 2u);
  // Dropped counts only since the previous Drain, so a second Drain with nothing new reports zero.
  TLogQueue::TBatch empty = queue.Drain();
  EXPECT_TRUE(empty.Lines.empty());
  EXPECT_EQ(empty.Dropped, 0u);
}

TEST(TLogQueueTest, TextCutByTheLimitGivesItsLastLines) {
  TLogQueue queue(3);
  queue.AddLogLine("old");
  // This text alone gives four lines, more than the bound of three, so "old" and "b" are dropped
  // (two) and the text's last three lines survive.
  queue.AddLogLine("b\r\nc\nd\re");
  TLogQueue::TBatch batch = queue.Drain();
  EXPECT_EQ(batch.Lines, (std::vector<std::string>{"c", "d", "e"}));
  EXPECT_EQ(batch.Dropped, 2u);
}

TEST(TLogQueueTest, UndrainedQueueStaysBounded) {
  TLogQueue queue(10);
  // 10000 lines into room for ten, with no Drain in between: 9990 are dropped and only the last
  // ten stay.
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
  // 4 writers times 5000 texts times 2 lines make 40000 lines, well under this bound, so no batch
  // may report a drop.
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
  // Only the drainer touches "all" until it is joined, and only the main thread touches it after
  // that.
  for (auto& writer : writers) writer.join();
  done = true;
  drainer.join();
  // Lines added after the drainer's last pass are picked up here.
  TLogQueue::TBatch rest = queue.Drain();
  all.insert(all.end(), rest.Lines.begin(), rest.Lines.end());

  ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * kWriters * kTexts));
  std::vector<int> next(kWriters, 0);
  // Stepping by two works only if a text's two lines are never separated by another writer's
  // lines.
  for (std::size_t i = 0; i < all.size(); i += 2) {
    const std::string& first = all[i];
    std::size_t colon = first.find(':');
    int writer = std::stoi(first.substr(0, colon));
    int index = std::stoi(first.substr(colon + 1));
    // next[writer] counts up from zero, so any text out of order or missing shows as a mismatch.
    EXPECT_EQ(index, next[writer]++) << first;
    EXPECT_EQ(first.substr(first.size() - 2), "/a");
    EXPECT_EQ(all[i + 1], first.substr(0, first.size() - 2) + "/b");
  }
}

TEST(TLogQueueTest, LongTextKeepsItsStartAndSaysWhatWasLeftOut) {
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  const std::string marker = "\xE2\x80\xA6 [";
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Expected;
  };
  // The queue keeps at most 10 bytes of a text.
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
      {.Name = "many characters left out",
       .Text = std::string(10, 'a') + std::string(5, 'b') + smile + euro,
       .Expected = std::string(10, 'a') + marker + "7 characters left out]"},
      {.Name = "long multi-byte rest",
       .Text = std::string(10, 'a') + euro + "b" + smile + euro + euro + smile + "cdefgh" + euro,
       .Expected = std::string(10, 'a') + marker + "13 characters left out]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Per-text bound of 10 bytes; the line and queue bounds are large enough not to matter.
    TLogQueue queue(100, 1000, 10);
    queue.AddLogLine(c.Text);
    EXPECT_EQ(queue.Drain().Lines, std::vector<std::string>{c.Expected});
  }
}

TEST(TLogQueueTest, QueueIsBoundedByBytesDroppingTheOldest) {
  // Room for three texts of 100 bytes, and lines to spare.
  TLogQueue queue(1000, 350, 1000);
  // Each text is one 100-byte line; after the fourth text 400 bytes would pass 350, so whole texts
  // are dropped from the oldest end, leaving c, d and e.
  for (char c : std::string("abcde")) queue.AddLogLine(std::string(100, c));
  EXPECT_LE(queue.QueuedBytes(), 350u);
  TLogQueue::TBatch batch = queue.Drain();
  const std::vector<std::string> expected = {std::string(100, 'c'), std::string(100, 'd'),
                                             std::string(100, 'e')};
  EXPECT_EQ(batch.Lines, expected);
  EXPECT_EQ(batch.Dropped, 2u);
  EXPECT_EQ(queue.QueuedBytes(), 0u);
  // A text larger than the whole bound still arrives, alone.
  TLogQueue small(1000, 50, 1000);
  small.AddLogLine("first");
  small.AddLogLine(std::string(80, 'z'));
  EXPECT_EQ(small.Drain().Lines, std::vector<std::string>{std::string(80, 'z')});
}

TEST(TLogQueueTest, DefaultBoundsHoldAFloodOfLargeTexts) {
  TLogQueue queue;
  const std::string large(16u * 1024u * 1024u, 'x');
  // Seventy 16 MiB texts would be 1120 MiB if kept whole.
  for (int i = 0; i < 70; ++i) queue.AddLogLine(large);
  EXPECT_LE(queue.QueuedBytes(), 64u * 1024u * 1024u);
  TLogQueue::TBatch batch = queue.Drain();
  ASSERT_FALSE(batch.Lines.empty());
  // The default per-text bound keeps 1 MiB; since all the bytes are ASCII, 16 MiB minus 1 MiB
  // gives 15728640 characters left out.
  EXPECT_EQ(batch.Lines.back().size(),
            1024u * 1024u + std::string("\xE2\x80\xA6 [15728640 characters left out]").size());
}

TEST(TLogQueueTest, DrainGivesAtMostTheNewestBytesAskedFor) {
  struct TCase {
    const char* Name;
    std::size_t MaxBytes;
    std::vector<std::string> Lines;
    std::size_t Dropped;
  };
  // Texts "aaaa", "bb\r\ncc", "dddd": lines of four, two, two and four bytes.
  const std::vector<TCase> cases = {
      {.Name = "everything fits",
       .MaxBytes = 100,
       .Lines = {"aaaa", "bb", "cc", "dddd"},
       .Dropped = 0},
      {.Name = "newest text alone", .MaxBytes = 4, .Lines = {"dddd"}, .Dropped = 3},
      {.Name = "cut inside a text", .MaxBytes = 6, .Lines = {"cc", "dddd"}, .Dropped = 2},
      {.Name = "nothing fits whole", .MaxBytes = 3, .Lines = {}, .Dropped = 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogQueue queue(100);
    queue.AddLogLine("aaaa");
    queue.AddLogLine("bb\r\ncc");
    queue.AddLogLine("dddd");
    TLogQueue::TBatch batch = queue.Drain(c.MaxBytes);
    EXPECT_EQ(batch.Lines, c.Lines);
    EXPECT_EQ(batch.Dropped, c.Dropped);
  }
}

}  // namespace
