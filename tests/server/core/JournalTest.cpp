/*
 * Checks the journal of past exchanges: how its entry and byte bounds drop the oldest entries,
 * appends from many threads, queries by each filter, the limit and the XPath error, the byte notes
 * and the time format. Each test appends entries built by Entry or by hand, then reads them back
 * through All or Find and compares ids, which the expectations show start at 1 and rise with each
 * append.
 */
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ControlRequestError.h"
#include "ExchangeDetails.h"
#include "HandlerFixture.h"
#include "Journal.h"

namespace {

using namespace std::chrono_literals;

// The request carries the card as its only parameter and the reply is a stored one; a nullopt
// result leaves the result to be read from that reply.
TJournalEntry Entry(const std::string& message, const std::string& card = "1",
                    std::optional<std::int32_t> result = 0) {
  return {.Listener = "tcp",
          .Message = message,
          .Request = MakeRequest(message, "<card>" + card + "</card>"),
          .Reply = StoredReply("r"),
          .Result = result};
}

// Ids keep the order of the list given, so a case can compare against a plain id list.
std::vector<std::uint64_t> IdsOf(const std::vector<std::shared_ptr<const TJournalEntry>>& entries) {
  std::vector<std::uint64_t> ids;
  for (const auto& entry : entries) ids.push_back(entry->Id);
  return ids;
}

// ---- Bounds: the oldest go first, by entries or by bytes, and are counted.

struct TBoundCase {
  std::string Name;
  std::size_t MaxEntries;
  std::size_t MaxBytesInEntries;  // the byte bound, in entries of kText's size (0: the default)
  std::vector<std::size_t> TextSizes;  // of each appended entry's request
  std::vector<std::uint64_t> ExpectIds;
  std::uint64_t ExpectDropped;
  std::vector<bool> ExpectOmitted{};  // per kept entry; empty: none
};

// Byte bounds are counted in whole entries of this request size, so the cases do not depend on how
// JournalBytesOf weighs an entry's other fields.
constexpr std::size_t kText = 1000;

TEST(JournalTest, BoundsDropTheOldestFirstAndCountThem) {
  TJournalEntry sized;
  sized.Request.assign(kText, 'x');
  // Measured on an entry holding only a kText request, so a bound of N times this keeps exactly N
  // such entries.
  const std::size_t entryBytes = JournalBytesOf(sized);
  // In "a large entry drops several" the bound is 3 entries and the fourth needs room for 2, so
  // entries 1 and 2 both go. In the last case the 3*kText entry exceeds the bound alone, so its
  // texts are omitted and nothing is dropped.
  const std::vector<TBoundCase> cases = {
      {.Name = "under both bounds",
       .MaxEntries = 5,
       .MaxBytesInEntries = 0,
       .TextSizes = {kText, kText, kText},
       .ExpectIds = {1, 2, 3},
       .ExpectDropped = 0},
      {.Name = "by entries",
       .MaxEntries = 3,
       .MaxBytesInEntries = 0,
       .TextSizes = {kText, kText, kText, kText, kText},
       .ExpectIds = {3, 4, 5},
       .ExpectDropped = 2},
      {.Name = "by bytes",
       .MaxEntries = 100,
       .MaxBytesInEntries = 2,
       .TextSizes = {kText, kText, kText, kText},
       .ExpectIds = {3, 4},
       .ExpectDropped = 2},
      {.Name = "a large entry drops several",
       .MaxEntries = 100,
       .MaxBytesInEntries = 3,
       .TextSizes = {kText, kText, kText, 2 * kText},
       .ExpectIds = {3, 4},
       .ExpectDropped = 2},
      {.Name = "texts past the bound alone are omitted",
       .MaxEntries = 100,
       .MaxBytesInEntries = 2,
       .TextSizes = {kText, 3 * kText},
       .ExpectIds = {1, 2},
       .ExpectDropped = 0,
       .ExpectOmitted = {false, true}},
  };
  for (const TBoundCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::size_t maxBytes =
        c.MaxBytesInEntries ? c.MaxBytesInEntries * entryBytes : TJournal::kDefaultBytes;
    TJournal journal(c.MaxEntries, maxBytes);
    for (std::size_t size : c.TextSizes) {
      TJournalEntry entry;
      entry.Request.assign(size, 'x');
      journal.Append(std::move(entry));
      // Checked after every append, since the bounds must hold at each step and not only at the
      // end.
      EXPECT_LE(journal.Bytes(), maxBytes);
      EXPECT_LE(journal.Size(), c.MaxEntries);
    }
    const auto all = journal.All();
    EXPECT_EQ(IdsOf(all), c.ExpectIds);
    EXPECT_EQ(journal.Dropped(), c.ExpectDropped);
    std::vector<bool> omitted;
    for (const auto& entry : all) omitted.push_back(entry->TextsOmitted);
    EXPECT_EQ(omitted,
              c.ExpectOmitted.empty() ? std::vector<bool>(all.size(), false) : c.ExpectOmitted);
  }
}

TEST(JournalTest, ManyThreadsAppendWithinTheBounds) {
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  TJournal journal(100, TJournal::kDefaultBytes);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&journal] {
      // 8 threads of 500 appends each give 4000 entries through a bound of 100.
      for (int i = 0; i < kEach; ++i) journal.Append(Entry("Bill"));
    });
  for (std::thread& thread : threads) thread.join();
  const auto ids = IdsOf(journal.All());
  ASSERT_EQ(ids.size(), 100u);
  // Sorted ids ending at 4000 show one id per append and none lost between threads; the 3900
  // others are counted as dropped.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.back(), std::uint64_t{kThreads * kEach});
  EXPECT_EQ(journal.Dropped(), std::uint64_t{kThreads * kEach - 100});
  // Clear must reset the byte count as well as the entries.
  journal.Clear();
  EXPECT_EQ(journal.Size(), 0u);
  EXPECT_EQ(journal.Bytes(), 0u);
}

// ---- Queries: each filter alone, and the bounds of a query.

struct TQueryCase {
  std::string Name;
  TJournalQuery Query;
  std::vector<std::uint64_t> ExpectIds;
  bool ExpectMore = false;
};

TEST(JournalTest, QueriesFilterByEachField) {
  TJournal journal;
  journal.Append(Entry("Bill", "7"));                    // 1
  journal.Append(Entry("CardInfo", "7", std::nullopt));  // 2: its result is in its reply
  TJournalEntry http = Entry("Bill", "8", 87);           // 3
  http.Listener = "http";
  http.Rule = "declined";
  journal.Append(std::move(http));
  journal.Append(Entry("GetCard", "9", 3));  // 4
  // Entry 2 has no stored result but its reply holds 0, so a query for result 0 matches it. Since
  // 2 returns only later ids, and a zero time bound returns nothing with More set.
  const std::vector<TQueryCase> cases = {
      {.Name = "all", .Query = {}, .ExpectIds = {1, 2, 3, 4}},
      {.Name = "message", .Query = {.Message = "Bill"}, .ExpectIds = {1, 3}},
      {.Name = "listener", .Query = {.Listener = "http"}, .ExpectIds = {3}},
      {.Name = "rule", .Query = {.Rule = "declined"}, .ExpectIds = {3}},
      {.Name = "result composed", .Query = {.Result = 87}, .ExpectIds = {3}},
      {.Name = "result read from the reply", .Query = {.Result = 0}, .ExpectIds = {1, 2}},
      {.Name = "where", .Query = {.Where = "/package/parameters/card = '7'"}, .ExpectIds = {1, 2}},
      {.Name = "where and message",
       .Query = {.Message = "Bill", .Where = "/package/parameters/card = '7'"},
       .ExpectIds = {1}},
      {.Name = "since", .Query = {.Since = 2}, .ExpectIds = {3, 4}},
      {.Name = "limit", .Query = {.Limit = 2}, .ExpectIds = {1, 2}, .ExpectMore = true},
      {.Name = "no time left", .Query = {.TimeBound = 0ms}, .ExpectIds = {}, .ExpectMore = true},
  };
  for (const TQueryCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TJournalPage page = journal.Find(c.Query);
    EXPECT_EQ(IdsOf(page.Entries), c.ExpectIds);
    EXPECT_EQ(page.More, c.ExpectMore);
    // Only the zero time bound is expected to time out.
    EXPECT_EQ(page.TimedOut, c.Query.TimeBound == 0ms);
  }
}

TEST(JournalTest, LimitIsCappedAndABadXPathIsRefusedWithItsReason) {
  TJournal journal;
  // Five more than the cap, so a limit ten times the cap is cut to kMaxLimit and More reports the
  // entries left.
  for (std::size_t i = 0; i < TJournalQuery::kMaxLimit + 5; ++i) journal.Append(Entry("Bill"));
  const TJournalPage page = journal.Find({.Limit = TJournalQuery::kMaxLimit * 10});
  EXPECT_EQ(page.Entries.size(), TJournalQuery::kMaxLimit);
  EXPECT_TRUE(page.More);
  // The refusal must name both the where text and the reason, not just fail.
  try {
    journal.Find({.Where = "/package[["});
    FAIL() << "a bad XPath was taken";
  } catch (const EControlRequestError& error) {
    EXPECT_NE(std::string(error.what()).find("where=\"/package[[\" does not compile as XPath"),
              std::string::npos)
        << error.what();
  }
}

// The byte notes come from the request alone when its bytes were the plain frame, and
// from the bytes kept when they were not; either way the exchange log's notes.
TEST(JournalTest, ByteNotesAreTheExchangeLogsOnes) {
  const std::string request = MakeRequest("Bill", "");
  // The plain frame is the request between the two framing bytes; the noisy one has stray bytes
  // before the frame.
  const std::string plain = "\x02" + request + "\x03";
  const std::string noisy = std::string("ab\x02", 3) + request + "\x03";
  for (const std::string& bytes : {plain, noisy}) {
    const TServerEvent event{.Kind = TServerEventKind::Exchange,
                             .Request = request,
                             .RequestBytes = bytes,
                             .Framed = true};
    TJournalEntry entry{.Request = request, .Framed = true};
    // An entry keeps its bytes only when they differ from the plain frame, and both forms must
    // give the exchange log's notes.
    if (bytes != plain) entry.RequestBytes = bytes;
    EXPECT_EQ(ByteNotesOf(entry), ExchangeNotes(event));
  }
  TJournalEntry noisyEntry{.Request = request, .Framed = true, .RequestBytes = noisy};
  // Stray bytes must give at least one note.
  EXPECT_FALSE(ByteNotesOf(noisyEntry).empty());
}

TEST(JournalTest, TimeIsUtcWithMilliseconds) {
  // Milliseconds are added so the format must show three fraction digits after the seconds and
  // mark UTC with Z.
  const auto time =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 4h + 24min + 49s + 123ms;
  EXPECT_EQ(FormatJournalTime(time), "2026-12-18T04:24:49.123Z");
}

}  // namespace
