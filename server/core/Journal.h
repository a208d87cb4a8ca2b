#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One answered request as the control port's journal keeps it.
struct TJournalEntry {
  std::uint64_t Id = 0;  // given by TJournal::Append, rising
  std::chrono::system_clock::time_point Time{};  // when the reply was ready
  std::uint64_t Connection = 0;
  std::string Listener{};  // "tcp", "http" or "https"
  std::string Peer{};
  std::string Message{};  // the request's message name; empty when it had none
  std::string Request{};
  std::string Reply{};
  // The reply's result code when the server composed it; a stored reply's is read
  // from its text only when asked (ResultOf), so that appending parses nothing.
  std::optional<std::int32_t> Result{};
  std::string Rule{};
  std::string NearMiss{};
  std::string Fault{};
  std::chrono::microseconds Duration{0};
  std::uint64_t BytesIn = 0;
  std::uint64_t BytesOut = 0;
  bool Framed = false;
  // The request's bytes as received, kept only when they are not Request framed (or,
  // over HTTP, Request itself): the byte notes are made from them when asked.
  std::optional<std::string> RequestBytes{};
  bool TextsOmitted = false;  // the texts alone were larger than the journal's byte bound
};

// The result code of the entry's reply: its own, or read from /package/parameters/result.
std::optional<std::int32_t> ResultOf(const TJournalEntry& entry);
// The notes on the entry's request bytes, as the exchange log writes them.
std::vector<std::string> ByteNotesOf(const TJournalEntry& entry);
// The bytes the entry counts against the journal's byte bound.
std::size_t JournalBytesOf(const TJournalEntry& entry);
// "2026-12-18T04:24:49.123Z"
std::string FormatJournalTime(std::chrono::system_clock::time_point time);

// Which entries a query wants; every filter that is set must hold.
struct TJournalQuery {
  static constexpr std::size_t kDefaultLimit = 100;
  static constexpr std::size_t kMaxLimit = 1000;
  static constexpr std::chrono::milliseconds kDefaultTimeBound{2000};

  std::string Message;
  std::string Listener;
  std::string Rule;
  std::optional<std::int32_t> Result;
  std::string Where;         // an XPath over the request document, true for a match
  std::uint64_t Since = 0;   // only entries of a larger id
  std::size_t Limit = kDefaultLimit;  // at most kMaxLimit are returned whatever it says
  std::chrono::milliseconds TimeBound = kDefaultTimeBound;
};

// What a query found, oldest first.
struct TJournalPage {
  std::vector<std::shared_ptr<const TJournalEntry>> Entries;
  bool More = false;      // the limit or the time bound cut the search short
  bool TimedOut = false;  // the time bound did
  std::uint64_t Dropped = 0;  // entries dropped by the bounds since the last clear
};

// The exchanges of a server, newest last, bounded by entries and by bytes: the
// oldest are dropped first, and counted. Safe from any number of threads; an append
// holds the lock only to move a pointer in, never while a text is copied or freed.
class TJournal {
 public:
  static constexpr std::size_t kDefaultEntries = 10000;
  static constexpr std::size_t kDefaultBytes = 64u * 1024u * 1024u;

  explicit TJournal(std::size_t maxEntries = kDefaultEntries,
                    std::size_t maxBytes = kDefaultBytes);

  // Numbers the entry and keeps it; gives its id. An entry whose texts alone pass the
  // byte bound is kept without them (TextsOmitted).
  std::uint64_t Append(TJournalEntry entry);
  // Throws EControlRequestError when Where does not compile.
  TJournalPage Find(const TJournalQuery& query) const;
  // Every entry, oldest first: what a verification looks at.
  std::vector<std::shared_ptr<const TJournalEntry>> All() const;
  void Clear();

  std::size_t Size() const;
  std::size_t Bytes() const;
  std::uint64_t Dropped() const;
  std::size_t MaxEntries() const { return fMaxEntries; }
  std::size_t MaxBytes() const { return fMaxBytes; }

 private:
  const std::size_t fMaxEntries;
  const std::size_t fMaxBytes;
  mutable std::mutex fLock;  // guards the four below
  std::deque<std::shared_ptr<const TJournalEntry>> fEntries;
  std::size_t fBytes = 0;
  std::uint64_t fDropped = 0;
  std::uint64_t fNextId = 1;
};
