#include "LogQueue.h"

#include <algorithm>
#include <string_view>

namespace {

// A line break is CR LF, a lone CR or a lone LF; a closing one adds no line.
// Counted with vectorised searches: this runs on the connection threads.
std::size_t CountLines(std::string_view text) {
  if (text.empty()) return 1;
  std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1))
    if (cr + 1 == text.size() || text[cr + 1] != '\n') ++breaks;
  const char last = text.back();
  if (last == '\n' || last == '\r') --breaks;
  return breaks + 1;
}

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

}  // namespace

TLogQueue::TLogQueue(std::size_t keep) : fKeep(keep == 0 ? 1 : keep) {}

void TLogQueue::AddLogLine(const std::string& text) {
  const std::size_t lines = CountLines(text);
  std::lock_guard<std::mutex> guard(fLock);
  fLines.push_back(text);
  fLineCounts.push_back(lines);
  fQueuedLines += lines;
  // A window that drains seldom must not let the queue grow without end: past
  // twice the pane's lines, the oldest whole texts go in one step.
  if (fQueuedLines > 2 * fKeep) {
    std::size_t drop = 0;
    while (fQueuedLines - fLineCounts[drop] >= fKeep) {
      fQueuedLines -= fLineCounts[drop];
      fDropped += fLineCounts[drop];
      ++drop;
    }
    fLines.erase(fLines.begin(), fLines.begin() + static_cast<std::ptrdiff_t>(drop));
    fLineCounts.erase(fLineCounts.begin(), fLineCounts.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

TLogQueue::TBatch TLogQueue::Drain() {
  std::vector<std::string> texts;
  std::vector<std::size_t> counts;
  TBatch batch;
  {
    std::lock_guard<std::mutex> guard(fLock);
    texts.swap(fLines);
    counts.swap(fLineCounts);
    batch.Dropped = fDropped;
    fDropped = 0;
    fQueuedLines = 0;
  }
  // Only the newest keep lines are split; a text cut by the limit gives its last lines.
  std::size_t first = texts.size();
  std::size_t lines = 0;
  while (first > 0 && lines < fKeep) lines += counts[--first];
  for (std::size_t i = 0; i < first; ++i) batch.Dropped += counts[i];
  for (std::size_t i = first; i < texts.size(); ++i) SplitLines(texts[i], batch.Lines);
  if (batch.Lines.size() > fKeep) {
    std::size_t excess = batch.Lines.size() - fKeep;
    batch.Lines.erase(batch.Lines.begin(), batch.Lines.begin() + static_cast<std::ptrdiff_t>(excess));
    batch.Dropped += excess;
  }
  return batch;
}
