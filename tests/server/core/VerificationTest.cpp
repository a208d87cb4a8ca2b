/*
 * Tests Verify and VerifySequence against one five-entry journal, with table-driven cases that
 * give a matcher's message, XPath condition, count kind and count, plus the expected result. Each
 * result is checked for whether it holds, how many entries it found, its nearest-miss list and its
 * explanation. Nearest misses are compared as "id: why" strings, so both their order and their
 * wording are checked. Sequence cases test matchers taken in turn, and the last test expects
 * EControlRequestError for a bad XPath and for at_most in a sequence.
 */
#include <gtest/gtest.h>

#include "ControlRequestError.h"
#include "HandlerFixture.h"
#include "Verification.h"

namespace {

// kCard7 is true for entries 1, 2 and 5; kWhen7False is the reason a Bill entry with another card
// is shown as a miss.
const std::string kCard7 = "/package/parameters/card = '7'";
const std::string kWhen7False = "when " + kCard7 + " is false";

// 1 Bill 7, 2 CardInfo 7, 3 Bill 8, 4 GetCard, 5 Bill 7.
void Fill(TJournal& journal) {
  // Entries get ids 1 to 5 in append order, and every id in the expected strings relies on this
  // order; GetCard gets an empty card.
  for (auto [message, card] : std::vector<std::pair<std::string, std::string>>{
           {"Bill", "7"}, {"CardInfo", "7"}, {"Bill", "8"}, {"GetCard", ""}, {"Bill", "7"}})
    journal.Append({.Listener = "tcp",
                    .Message = message,
                    .Request = MakeRequest(message, "<card>" + card + "</card>"),
                    .Reply = StoredReply("r")});
}

// "id: why" of each matcher's near entries, matchers apart by " | ".
std::vector<std::string> NearestOf(const TMatcherOutcome& outcome) {
  // One string per near entry of a single matcher, in the order Verify put them.
  std::vector<std::string> texts;
  for (const TNearEntry& near : outcome.Nearest)
    texts.push_back(std::to_string(near.Entry->Id) + ": " + near.Why);
  return texts;
}

// Nearest and explanation default to empty, which is what a holding matcher is expected to report.
struct TVerifyCase {
  std::string Name;
  TMatcher Matcher;
  bool ExpectHolds;
  std::uint64_t ExpectFound;
  std::vector<std::string> ExpectNearest{};
  std::string ExpectExplanation{};
};

TEST(VerificationTest, CountsHoldOrFailWithTheNearestEntriesAndWhy) {
  TJournal journal;
  Fill(journal);
  const std::string other = "message GetCard, the matcher asks for Bill";
  // Trace of "count short": Bill where card 7 finds entries 1 and 5; the nearest list gives the
  // miss of the same message, 3, first, then the other messages newest first, 4 and then 2. The
  // "none" case lists only Bill's misses, newest first: 5, 3, 1.
  const std::vector<TVerifyCase> cases = {
      {.Name = "at least one, the default",
       .Matcher = {.Message = "Bill"},
       .ExpectHolds = true,
       .ExpectFound = 3},
      {.Name = "count holds",
       .Matcher = {.Message = "Bill", .Where = kCard7, .Kind = TCountKind::Exactly, .Count = 2},
       .ExpectHolds = true,
       .ExpectFound = 2},
      {.Name = "count short: the own message's miss first, then other messages",
       .Matcher = {.Message = "Bill", .Where = kCard7, .Kind = TCountKind::Exactly, .Count = 3},
       .ExpectHolds = false,
       .ExpectFound = 2,
       .ExpectNearest = {"3: " + kWhen7False, "4: " + other,
                         "2: message CardInfo, the matcher asks for Bill"},
       .ExpectExplanation = "Bill where " + kCard7 + ": count=3 asked, 2 found"},
      {.Name = "at most passed: the matches beyond it",
       .Matcher = {.Message = "Bill", .Where = kCard7, .Kind = TCountKind::AtMost, .Count = 1},
       .ExpectHolds = false,
       .ExpectFound = 2,
       .ExpectNearest = {"5: at_most=\"1\" and this is match 2"},
       .ExpectExplanation = "Bill where " + kCard7 + ": at_most=1 asked, 2 found"},
      {.Name = "none: the newest misses of the message",
       .Matcher = {.Message = "Bill", .Where = "/package/parameters/card = '9'"},
       .ExpectHolds = false,
       .ExpectFound = 0,
       .ExpectNearest = {"5: when /package/parameters/card = '9' is false",
                         "3: when /package/parameters/card = '9' is false",
                         "1: when /package/parameters/card = '9' is false"},
       .ExpectExplanation = "Bill where /package/parameters/card = '9': at_least=1 asked, 0 found"},
      {.Name = "count zero holds when none came",
       .Matcher = {.Message = "Exit", .Kind = TCountKind::Exactly, .Count = 0},
       .ExpectHolds = true,
       .ExpectFound = 0},
      {.Name = "any message",
       .Matcher = {.Where = "/package/parameters/card = '8'", .Kind = TCountKind::Exactly},
       .ExpectHolds = true,
       .ExpectFound = 1},
  };
  // SCOPED_TRACE tags each failed expectation with the case name, since all cases share one test.
  for (const TVerifyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVerifyOutcome outcome = Verify(journal, c.Matcher);
    EXPECT_EQ(outcome.Holds, c.ExpectHolds);
    // ASSERT ends this case before Matchers[0] is read when a single matcher does not give exactly
    // one outcome.
    ASSERT_EQ(outcome.Matchers.size(), 1u);
    EXPECT_EQ(outcome.Matchers[0].Found, c.ExpectFound);
    EXPECT_EQ(NearestOf(outcome.Matchers[0]), c.ExpectNearest);
    EXPECT_EQ(outcome.Matchers[0].Explanation, c.ExpectExplanation);
  }
}

// ExpectEachHolds has one flag per matcher, and ExpectNearest and ExpectExplanation are checked
// only for the failed matcher that was looked for.
struct TSequenceCase {
  std::string Name;
  std::vector<TMatcher> Matchers;
  bool ExpectHolds;
  std::vector<bool> ExpectEachHolds;
  std::vector<std::string> ExpectNearest{};  // of the failed matcher
  std::string ExpectExplanation{};           // of the failed matcher
};

TEST(VerificationTest, SequencesInAndOutOfOrder) {
  TJournal journal;
  Fill(journal);
  // Trace of "a count in turn": CardInfo matches entry 2, so Bill where card 7 counts only entries
  // after 2, finds just 5, and reports entry 1 as out of order. In "the first missing", Exit's
  // nearest list holds only three of the five entries: 5, 4 and 3.
  const std::vector<TSequenceCase> cases = {
      {.Name = "in order",
       .Matchers = {{.Message = "Bill", .Where = kCard7},
                    {.Message = "CardInfo"},
                    {.Message = "Bill", .Where = "/package/parameters/card = '8'"}},
       .ExpectHolds = true,
       .ExpectEachHolds = {true, true, true}},
      {.Name = "a count in turn, one of them out of order",
       .Matchers = {{.Message = "CardInfo"},
                    {.Message = "Bill", .Where = kCard7, .Kind = TCountKind::Exactly, .Count = 2}},
       .ExpectHolds = false,
       .ExpectEachHolds = {true, false},
       .ExpectNearest = {"1: out of order: it came before entry 2, which the matcher before it "
                         "needed",
                         "3: " + kWhen7False, "4: message GetCard, the matcher asks for Bill"},
       .ExpectExplanation = "Bill where " + kCard7 + ": count=2 asked, 1 found after entry 2"},
      {.Name = "the first missing: the rest not looked for",
       .Matchers = {{.Message = "Exit"}, {.Message = "Bill"}},
       .ExpectHolds = false,
       .ExpectEachHolds = {false, false},
       .ExpectNearest = {"5: message Bill, the matcher asks for Exit",
                         "4: message GetCard, the matcher asks for Exit",
                         "3: message Bill, the matcher asks for Exit"},
       .ExpectExplanation = "Exit: at_least=1 asked, 0 found"},
  };
  for (const TSequenceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVerifyOutcome outcome = VerifySequence(journal, c.Matchers);
    EXPECT_EQ(outcome.Holds, c.ExpectHolds);
    std::vector<bool> each;
    for (const TMatcherOutcome& one : outcome.Matchers) each.push_back(one.Holds);
    EXPECT_EQ(each, c.ExpectEachHolds);
    for (const TMatcherOutcome& one : outcome.Matchers) {
      // Matchers after a failed one carry "not looked for", so only the first failure's misses are
      // compared; each case has at most one such matcher.
      if (one.Holds || one.Explanation.starts_with("not looked for")) continue;
      EXPECT_EQ(NearestOf(one), c.ExpectNearest);
      EXPECT_EQ(one.Explanation, c.ExpectExplanation);
    }
  }
}

// A bad Where is refused even in a later matcher of a sequence, and at_most is refused in a
// sequence at all.
TEST(VerificationTest, RefusesABadXPathAndAtMostInASequence) {
  TJournal journal;
  Fill(journal);
  EXPECT_THROW(Verify(journal, {.Message = "Bill", .Where = "count(("}), EControlRequestError);
  EXPECT_THROW(VerifySequence(journal, {{.Message = "Bill"}, {.Where = "]"}}),
               EControlRequestError);
  EXPECT_THROW(
      VerifySequence(journal, {{.Message = "Bill", .Kind = TCountKind::AtMost, .Count = 1}}),
      EControlRequestError);
}

}  // namespace
