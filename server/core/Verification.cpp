/*
 * Checks the request journal against matchers. Verify counts every matching entry, while
 * VerifySequence walks the entries in order, each matcher taking its count from where the previous
 * one stopped. Each matcher is compiled into a TCompiled pairing it with its Where expression, and
 * an entry matches when its message agrees (an empty message matches any) and the expression
 * holds. When a matcher fails, its outcome gets a one-sentence explanation and up to
 * kNearestEntries near entries with reasons: surplus matches, out-of-order matches or the nearest
 * entries that did not match.
 */
#include "Verification.h"

#include <algorithm>

#include "ControlRequestError.h"
#include "NearMiss.h"
#include "RequestWhere.h"

namespace {

using TEntries = std::vector<std::shared_ptr<const TJournalEntry>>;

// Compares the found count by kind; for example, AtMost 2 with 3 found is false.
bool Holds(const TMatcher& matcher, std::uint64_t found) {
  switch (matcher.Kind) {
    case TCountKind::Exactly:
      return found == matcher.Count;
    case TCountKind::AtLeast:
      return found >= matcher.Count;
    case TCountKind::AtMost:
      return found <= matcher.Count;
  }
  return false;
}

}  // namespace

const char* CountKindName(TCountKind kind) {
  switch (kind) {
    case TCountKind::Exactly:
      return "count";
    case TCountKind::AtLeast:
      return "at_least";
    case TCountKind::AtMost:
      return "at_most";
  }
  return "";
}

namespace {

// "Bill where /package/parameters/card = '7'", "any message".
std::string DescribeMatcher(const TMatcher& matcher) {
  std::string text = matcher.Message.empty() ? "any message" : matcher.Message;
  if (!matcher.Where.empty()) text += " where " + matcher.Where;
  return text;
}

// One matcher, compiled.
struct TCompiled {
  const TMatcher& Matcher;
  TRequestWhere Where;

  bool OwnMessage(const TJournalEntry& entry) const {
    return Matcher.Message.empty() || entry.Message == Matcher.Message;
  }
  bool Matches(const TJournalEntry& entry) { return OwnMessage(entry) && Where.Holds(entry); }
  // Why an entry that does not match did not, as the rules log says why a rule did not.
  std::string WhyNot(const TJournalEntry& entry) const {
    if (!OwnMessage(entry))
      return "message " + (entry.Message.empty() ? std::string("none") : entry.Message) +
             ", the matcher asks for " + Matcher.Message;
    return DescribeWhenFalse(Matcher.Where);
  }
};

// The entries of [begin, end) that did not match, nearest first: the newest of the
// matcher's own message, then the newest of others.
std::vector<TNearEntry> NearestMisses(TCompiled& compiled, const TEntries& entries,
                                      std::size_t begin, std::size_t end) {
  std::vector<TNearEntry> own;
  std::vector<TNearEntry> other;
  // Walks backwards from end so the newest entries come first, and stops once own is full, since
  // own entries always lead the result.
  for (std::size_t at = end; at > begin && own.size() < kNearestEntries; --at) {
    const auto& entry = entries[at - 1];
    if (compiled.Matches(*entry)) continue;
    auto& into = compiled.OwnMessage(*entry) ? own : other;
    if (into.size() < kNearestEntries) into.push_back({entry, compiled.WhyNot(*entry)});
  }
  // Other-message misses only fill the slots own entries left; with 1 own miss and 3 others, the
  // result is that one plus the first 2 others.
  for (TNearEntry& near : other) {
    if (own.size() == kNearestEntries) break;
    own.push_back(std::move(near));
  }
  return own;
}

void NoteMatch(TMatcherOutcome& outcome, const TJournalEntry& entry) {
  ++outcome.Found;
  // Found counts every match, but only the first kNearestEntries ids are kept.
  if (outcome.Matched.size() < kNearestEntries) outcome.Matched.push_back(entry.Id);
}

std::string FoundText(const TMatcherOutcome& outcome) {
  return DescribeMatcher(outcome.Matcher) + ": " + CountKindName(outcome.Matcher.Kind) + "=" +
         std::to_string(outcome.Matcher.Count) + " asked, " + std::to_string(outcome.Found) +
         " found";
}

}  // namespace

TVerifyOutcome Verify(const TJournal& journal, const TMatcher& matcher) {
  TCompiled compiled{matcher, TRequestWhere(matcher.Where)};
  const TEntries entries = journal.All();
  TMatcherOutcome outcome;
  outcome.Matcher = matcher;
  std::vector<std::shared_ptr<const TJournalEntry>> matched;
  for (const auto& entry : entries)
    if (compiled.Matches(*entry)) {
      NoteMatch(outcome, *entry);
      matched.push_back(entry);
    }
  outcome.Holds = Holds(matcher, outcome.Found);
  if (!outcome.Holds) {
    outcome.Explanation = FoundText(outcome);
    // Found above Count means count or at_most failed by excess; for example, at_most 2 with 5
    // found names matched entries 3, 4 and 5 (positions at + 1).
    if (outcome.Found > matcher.Count) {
      // Too many: the matches past the count are the ones that should not have come.
      for (std::size_t at = matcher.Count;
           at < matched.size() && outcome.Nearest.size() < kNearestEntries; ++at)
        outcome.Nearest.push_back(
            {matched[at], DescribeCountMiss(CountKindName(matcher.Kind), matcher.Count, at + 1)});
    } else {
      // Too few: the nearest entries that did not match explain why.
      outcome.Nearest = NearestMisses(compiled, entries, 0, entries.size());
    }
  }
  return {.Holds = outcome.Holds, .Matchers = {std::move(outcome)}};
}

TVerifyOutcome VerifySequence(const TJournal& journal, const std::vector<TMatcher>& matchers) {
  std::vector<TCompiled> compiled;
  compiled.reserve(matchers.size());
  for (const TMatcher& matcher : matchers) {
    // Refused before any entry is read, because the sequence search stops at Count matches and so
    // could never find too many.
    if (matcher.Kind == TCountKind::AtMost)
      throw EControlRequestError(
          "at_most has no place in a sequence: each matcher asks for count or at_least entries "
          "in turn");
    compiled.push_back({matcher, TRequestWhere(matcher.Where)});
  }
  const TEntries entries = journal.All();
  TVerifyOutcome verdict;
  verdict.Holds = true;
  std::size_t next = 0;  // the first entry after the previous matcher's last match
  // Id of the entry holding the previous matcher's last match, named in explanations.
  std::uint64_t previousLast = 0;
  for (std::size_t index = 0; index < compiled.size(); ++index) {
    TCompiled& matcher = compiled[index];
    TMatcherOutcome outcome;
    outcome.Matcher = matcher.Matcher;
    // Once one matcher fails, the rest are reported but not searched.
    if (!verdict.Holds) {
      outcome.Explanation = "not looked for: an earlier matcher of the sequence failed";
      verdict.Matchers.push_back(std::move(outcome));
      continue;
    }
    std::size_t at = next;
    // Stops at the Count-th match so the next matcher starts right after it; for example, count 2
    // matching entries 1 and 4 leaves at at 5.
    for (; at < entries.size() && outcome.Found < matcher.Matcher.Count; ++at)
      if (matcher.Matches(*entries[at])) NoteMatch(outcome, *entries[at]);
    // A Count of 0 holds at once and leaves next unchanged.
    outcome.Holds = outcome.Found >= matcher.Matcher.Count;
    if (outcome.Holds) {
      next = at;
      // at is one past the last match, so entries[at - 1] is that match; at is 0 only when Count
      // is 0 and next is still 0.
      if (at > 0) previousLast = entries[at - 1]->Id;
    } else {
      verdict.Holds = false;
      outcome.Explanation = FoundText(outcome);
      // The first matcher has no earlier place to name.
      if (index > 0) outcome.Explanation += " after entry " + std::to_string(previousLast);
      // Matches before the place are out of order; then the misses after it.
      for (std::size_t before = next; before > 0 && outcome.Nearest.size() < kNearestEntries;
           --before)
        if (matcher.Matches(*entries[before - 1]))
          outcome.Nearest.push_back(
              {entries[before - 1], "out of order: it came before entry " +
                                        std::to_string(previousLast) +
                                        ", which the matcher before it needed"});
      // Then the misses from next on, until kNearestEntries entries are named.
      for (TNearEntry& near : NearestMisses(matcher, entries, next, entries.size())) {
        if (outcome.Nearest.size() == kNearestEntries) break;
        outcome.Nearest.push_back(std::move(near));
      }
    }
    verdict.Matchers.push_back(std::move(outcome));
  }
  return verdict;
}
