/*
 * Keeps a bounded, numbered record of answered requests and answers queries over it. Append sizes
 * an entry, numbers it under the lock and drops the oldest entries until both bounds admit it.
 * Find copies the pointers past an id under the lock, then filters them outside it. Entries are
 * shared as const pointers, so a reader keeps one alive after it is dropped or cleared, and texts
 * are freed outside the lock.
 */
#include "Journal.h"

#include <algorithm>
#include <ctime>

#include "ExchangeDetails.h"
#include "IntegerText.h"
#include "MessageEnvelope.h"
#include "RequestWhere.h"

namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';

}  // namespace

// A composed reply's own code wins; otherwise the reply text is parsed on every call, so a result
// filter parses each stored reply it reaches. Any failure to load, find or read the element gives
// nullopt.
std::optional<std::int32_t> ResultOf(const TJournalEntry& entry) {
  if (entry.Result) return entry.Result;
  pugi::xml_document reply;
  if (!reply.load_buffer(entry.Reply.data(), entry.Reply.size(), pugi::parse_default,
                         pugi::encoding_utf8))
    return std::nullopt;
  pugi::xml_node result =
      FindChildElement(FindChildElement(reply.document_element(), "parameters"), "result");
  if (!result) return std::nullopt;
  auto text = ReadElementText(result);
  if (!text) return std::nullopt;
  return ParseIntegerText(*text);
}

// Bytes as received win; a framed entry without them is rebuilt as STX, Request, ETX, so Request
// "abc" gives five bytes. The view points into framed, which lives until ExchangeNotes returns.
std::vector<std::string> ByteNotesOf(const TJournalEntry& entry) {
  std::string framed;
  std::string_view bytes = entry.Request;
  if (entry.RequestBytes) {
    bytes = *entry.RequestBytes;
  } else if (entry.Framed) {
    framed.reserve(entry.Request.size() + 2);
    framed += kStx;
    framed += entry.Request;
    framed += kEtx;
    bytes = framed;
  }
  return ExchangeNotes(
      {.Kind = TServerEventKind::Exchange, .RequestBytes = bytes, .Framed = entry.Framed});
}

// Counts string lengths, not capacities. Append and eviction both call it on the same immutable
// entry, so fBytes takes off exactly what it added.
std::size_t JournalBytesOf(const TJournalEntry& entry) {
  return sizeof(TJournalEntry) + entry.Listener.size() + entry.Peer.size() + entry.Message.size() +
         entry.Request.size() + entry.Reply.size() + entry.Rule.size() + entry.NearMiss.size() +
         entry.Fault.size() + (entry.RequestBytes ? entry.RequestBytes->size() : 0);
}

std::string FormatJournalTime(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  // floor, not a cast: a time 1.5 s before the epoch gives -2 s and leaves 500 ms, so milliseconds
  // stay within 0 to 999.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(milliseconds));
  return text;
}

TJournal::TJournal(std::size_t maxEntries, std::size_t maxBytes)
    : fMaxEntries(std::max<std::size_t>(maxEntries, 1)), fMaxBytes(maxBytes) {}

std::uint64_t TJournal::Append(TJournalEntry entry) {
  if (JournalBytesOf(entry) > fMaxBytes) {
    entry.Request = {};
    entry.Reply = {};
    entry.RequestBytes.reset();
    entry.TextsOmitted = true;
  }
  const std::size_t bytes = JournalBytesOf(entry);
  auto kept = std::make_shared<TJournalEntry>(std::move(entry));
  // Dropped entries are freed after the lock is let go: a large text takes a while.
  std::vector<std::shared_ptr<const TJournalEntry>> dropped;
  std::lock_guard lock(fLock);
  kept->Id = fNextId++;
  // A trimmed entry that still passes the byte bound drops every older entry and is kept alone,
  // since the loop stops once the journal is empty.
  while (!fEntries.empty() && (fEntries.size() >= fMaxEntries || fBytes + bytes > fMaxBytes)) {
    fBytes -= JournalBytesOf(*fEntries.front());
    dropped.push_back(std::move(fEntries.front()));
    fEntries.pop_front();
    ++fDropped;
  }
  fBytes += bytes;
  fEntries.push_back(std::move(kept));
  return fEntries.back()->Id;
}

std::vector<std::shared_ptr<const TJournalEntry>> TJournal::All() const {
  std::lock_guard lock(fLock);
  return {fEntries.begin(), fEntries.end()};
}

// Where is compiled before the lock is taken, so a bad XPath throws having touched nothing;
// filtering runs after the lock is let go, so a slow test never holds up Append.
TJournalPage TJournal::Find(const TJournalQuery& query) const {
  TRequestWhere where(query.Where);
  TJournalPage page;
  const std::size_t limit = std::min(query.Limit, TJournalQuery::kMaxLimit);
  std::vector<std::shared_ptr<const TJournalEntry>> candidates;
  {
    std::lock_guard lock(fLock);
    page.Dropped = fDropped;
    // Ids rise along the journal.
    auto first =
        std::upper_bound(fEntries.begin(), fEntries.end(), query.Since,
                         [](std::uint64_t since, const auto& entry) { return since < entry->Id; });
    candidates.assign(first, fEntries.end());
  }
  const auto deadline = std::chrono::steady_clock::now() + query.TimeBound;
  for (std::size_t at = 0; at < candidates.size(); ++at) {
    // More is set while any candidate is left unexamined, whether or not it would match; a limit
    // of 0 returns no entries.
    if (page.Entries.size() == limit) {
      page.More = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      page.More = page.TimedOut = true;
      break;
    }
    const TJournalEntry& entry = *candidates[at];
    if (!query.Message.empty() && entry.Message != query.Message) continue;
    if (!query.Listener.empty() && entry.Listener != query.Listener) continue;
    if (!query.Rule.empty() && entry.Rule != query.Rule) continue;
    if (query.Result && ResultOf(entry) != query.Result) continue;
    if (!where.Holds(entry)) continue;
    page.Entries.push_back(std::move(candidates[at]));
  }
  return page;
}

void TJournal::Clear() {
  std::deque<std::shared_ptr<const TJournalEntry>> cleared;
  std::lock_guard lock(fLock);
  // The entries go to cleared, freed once the lock is let go; fNextId is kept, so ids go on rising
  // and an old Since stays meaningful.
  cleared.swap(fEntries);
  fBytes = 0;
  fDropped = 0;
}

std::size_t TJournal::Size() const {
  std::lock_guard lock(fLock);
  return fEntries.size();
}

std::size_t TJournal::Bytes() const {
  std::lock_guard lock(fLock);
  return fBytes;
}

std::uint64_t TJournal::Dropped() const {
  std::lock_guard lock(fLock);
  return fDropped;
}
