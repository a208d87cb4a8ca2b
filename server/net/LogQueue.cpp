#include "LogQueue.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

void SplitLines(std::string_view text, std::vector<std::string>& out) {
  for (;;) {
    std::size_t end = text.find_first_of("\r\n");
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return;
    std::size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    text.remove_prefix(next);
    if (text.empty()) return;
  }
}

bool IsUtf8ContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters of UTF-8 text: the bytes that are no continuation byte, counted
// eight at a time, since the rest of a 16 MiB text is counted on every exchange.
std::size_t CountCharacters(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A continuation byte has its top bit set and the next one clear.
    continuations += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & kHigh));
  }
  for (; i < text.size(); ++i)
    if (IsUtf8ContinuationByte(text[i])) ++continuations;
  return text.size() - continuations;
}

}  // namespace

std::size_t CountLogLines(std::string_view text) {
  if (text.empty()) return 1;
  // Vectorised searches: this runs on the connection threads.
  std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1))
    if (cr + 1 == text.size() || text[cr + 1] != '\n') ++breaks;
  const char last = text.back();
  if (last == '\n' || last == '\r') --breaks;
  return breaks + 1;
}

// The text's first limit bytes, cut before a character that would not fit whole,
// and a note of how many characters were left out.
std::string ShortenLogText(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && IsUtf8ContinuationByte(text[cut])) --cut;
  const std::size_t leftOut = CountCharacters(std::string_view(text).substr(cut));
  const std::string marker = "\xE2\x80\xA6 [" + std::to_string(leftOut) + " characters left out]";
  // Reserved whole: appending the marker must not double the kept text's memory.
  std::string shortened;
  shortened.reserve(cut + marker.size());
  shortened.append(text, 0, cut);
  shortened += marker;
  return shortened;
}

TLogQueue::TLogQueue(std::size_t keep, std::size_t maxBytes, std::size_t maxTextBytes)
    : fKeep(keep == 0 ? 1 : keep), fMaxBytes(maxBytes), fMaxTextBytes(maxTextBytes) {}

void TLogQueue::AddLogLine(const std::string& text) {
  // Counting and copying happen before the lock, which fifty connections may want.
  std::string copy = text.size() > fMaxTextBytes ? ShortenLogText(text, fMaxTextBytes) : text;
  const std::size_t lines = CountLogLines(copy);
  const std::size_t bytes = copy.size();
  std::lock_guard<std::mutex> guard(fLock);
  fLines.push_back(std::move(copy));
  fLineCounts.push_back(lines);
  fQueuedLines += lines;
  fQueuedBytes += bytes;
  // A window that drains seldom must not let the queue grow without end: the
  // oldest whole texts go as soon as the newer ones fill the pane or the bytes
  // pass their bound. The newest text always stays.
  while (fLines.size() > 1 &&
         (fQueuedLines - fLineCounts.front() >= fKeep || fQueuedBytes > fMaxBytes)) {
    fQueuedLines -= fLineCounts.front();
    fQueuedBytes -= fLines.front().size();
    fDropped += fLineCounts.front();
    fLines.pop_front();
    fLineCounts.pop_front();
  }
}

std::size_t TLogQueue::QueuedBytes() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fQueuedBytes;
}

TLogQueue::TBatch TLogQueue::Drain(std::size_t maxBytes) {
  std::deque<std::string> texts;
  std::deque<std::size_t> counts;
  TBatch batch;
  {
    std::lock_guard<std::mutex> guard(fLock);
    texts.swap(fLines);
    counts.swap(fLineCounts);
    batch.Dropped = fDropped;
    fDropped = 0;
    fQueuedLines = 0;
    fQueuedBytes = 0;
  }
  // Only the newest keep lines, and maxBytes of them, are split; a text cut by a
  // limit gives its last lines.
  std::size_t first = texts.size();
  std::size_t lines = 0;
  std::size_t bytes = 0;
  while (first > 0 && lines < fKeep && bytes < maxBytes) {
    --first;
    lines += counts[first];
    bytes += texts[first].size();
  }
  for (std::size_t i = 0; i < first; ++i) batch.Dropped += counts[i];
  batch.Lines.reserve(lines);
  for (std::size_t i = first; i < texts.size(); ++i) SplitLines(texts[i], batch.Lines);
  std::size_t excess = batch.Lines.size() > fKeep ? batch.Lines.size() - fKeep : 0;
  if (bytes > maxBytes) {
    std::size_t kept = 0;
    for (std::size_t i = excess; i < batch.Lines.size(); ++i) kept += batch.Lines[i].size();
    while (excess < batch.Lines.size() && kept > maxBytes) kept -= batch.Lines[excess++].size();
  }
  batch.Lines.erase(batch.Lines.begin(), batch.Lines.begin() + static_cast<std::ptrdiff_t>(excess));
  batch.Dropped += excess;
  return batch;
}
