#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Journal.h"

// How many matching entries a matcher asks for.
enum class TCountKind { Exactly, AtLeast, AtMost };

// The count's name as a verification body writes it: "count", "at_least", "at_most".
const char* CountKindName(TCountKind kind);

// Which exchanges a verification looks for: of a message (empty: any) whose request
// makes Where (an XPath; empty: always) true.
struct TMatcher {
  std::string Message{};
  std::string Where{};
  TCountKind Kind = TCountKind::AtLeast;
  std::uint64_t Count = 1;
};

// A journal entry that came near a matcher, and why it did not match.
struct TNearEntry {
  std::shared_ptr<const TJournalEntry> Entry;
  std::string Why;  // in the rules log's near-miss words: "when ... is false"
};

// What one matcher found.
struct TMatcherOutcome {
  TMatcher Matcher;
  bool Holds = false;
  std::uint64_t Found = 0;             // matching entries (in a sequence: in their place)
  std::vector<std::uint64_t> Matched;  // their ids, the first few
  std::vector<TNearEntry> Nearest;     // when it fails: the nearest entries, a few
  std::string Explanation;             // when it fails: one sentence
};

struct TVerifyOutcome {
  bool Holds = false;
  std::vector<TMatcherOutcome> Matchers;  // one per matcher, in order
};

// At most this many near entries and matched ids are told per matcher.
constexpr std::size_t kNearestEntries = 3;

// Whether the journal holds the number of matching entries the matcher asks for.
// Throws EControlRequestError when Where does not compile.
TVerifyOutcome Verify(const TJournal& journal, const TMatcher& matcher);
// Whether the journal holds an entry for each matcher in this order (each matcher's
// count in a row); an entry that matches out of order is named as near with why.
TVerifyOutcome VerifySequence(const TJournal& journal, const std::vector<TMatcher>& matchers);
