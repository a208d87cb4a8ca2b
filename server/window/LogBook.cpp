#include "LogBook.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool IsBreak(char c) {
  return c == '\n' || c == '\r';
}

// Where the last `count` lines of text begin; scans only the part that stays.
std::size_t StartOfLastLines(std::string_view text, std::size_t count) {
  std::size_t end = text.size();
  // A closing break adds no line.
  if (end > 0 && text[end - 1] == '\n') --end;
  if (end > 0 && text[end - 1] == '\r') --end;
  std::size_t found = 0;
  for (std::size_t i = end; i > 0; --i) {
    if (!IsBreak(text[i - 1])) continue;
    if (++found == count) return i;
    // CR LF is one break.
    if (text[i - 1] == '\n' && i >= 2 && text[i - 2] == '\r') --i;
  }
  return 0;
}

// Splits with two vectorised searches, each looked up again only once passed,
// so a long text costs one pass whatever mix of CR and LF it holds.
void SplitLines(std::string_view text, std::deque<std::string_view>& out) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  auto next = [&](char c, std::size_t from) {
    const void* found = std::memchr(data + from, c, size - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
  };
  std::size_t lf = next('\n', 0);
  std::size_t cr = next('\r', 0);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(lf, cr);
    out.push_back(text.substr(start, end - start));
    if (end == size) return;
    start = end + 1;
    if (end == cr && start < size && data[start] == '\n') ++start;
    if (start == size) return;
    if (lf < start) lf = next('\n', start);
    if (cr < start) cr = next('\r', start);
  }
}

// The start of text up to bytes, not ending inside a UTF-8 character.
std::size_t CutAtCharacter(std::string_view text, std::size_t bytes) {
  if (bytes >= text.size()) return text.size();
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return bytes;
}

// The start of a text too long for the log, and a note of how long it was.
std::string CutToLimit(std::string_view text, std::size_t limit) {
  const std::string marker = " [" + std::to_string(text.size()) + " bytes, cut to the log's limit]";
  std::string cut(text.substr(0, CutAtCharacter(text, limit - marker.size())));
  cut += marker;
  return cut;
}

}  // namespace

TLogBook::TLogBook() : TLogBook(TLimits{}) {}

TLogBook::TLogBook(TLimits limits) : fLimits(limits) {
  fLimits.Lines = std::max<std::size_t>(fLimits.Lines, 1);
  // Room for at least the marker of a cut text.
  fLimits.Bytes = std::max<std::size_t>(fLimits.Bytes, 64);
}

void TLogBook::AddLogLine(const std::string& text) {
  if (text.size() > fLimits.TextBytes) return Queue(ShortenLogText(text, fLimits.TextBytes));
  Queue(text.size() <= fLimits.Bytes ? text : CutToLimit(text, fLimits.Bytes));
}

void TLogBook::AddLogLine(std::string&& text) {
  if (text.size() > fLimits.TextBytes) return Queue(ShortenLogText(text, fLimits.TextBytes));
  Queue(text.size() <= fLimits.Bytes ? std::move(text) : CutToLimit(text, fLimits.Bytes));
}

void TLogBook::Queue(std::string text) {
  // Counted here, on the connection's thread, so the window's thread need not.
  const std::size_t lines = CountLogLines(text);
  const std::size_t bytes = text.size();
  // Texts pushed out are freed after the lock, which the window's thread waits for too.
  std::vector<std::string> dropped;
  std::lock_guard<std::mutex> guard(fLock);
  fQueue.push_back({std::move(text), lines});
  fQueuedLines += lines;
  fQueuedBytes += bytes;
  // A window that takes seldom must not let the queue grow without end: the
  // oldest whole texts go once the newer ones fill the log.
  while (fQueue.size() > 1 &&
         (fQueuedLines - fQueue.front().Lines >= fLimits.Lines || fQueuedBytes > fLimits.Bytes)) {
    fQueuedLines -= fQueue.front().Lines;
    fQueuedBytes -= fQueue.front().Text.size();
    dropped.push_back(std::move(fQueue.front().Text));
    fQueue.pop_front();
  }
}

TLogBook::TChange TLogBook::Take() {
  std::deque<TQueued> queued;
  {
    std::lock_guard<std::mutex> guard(fLock);
    queued.swap(fQueue);
    fQueuedLines = 0;
    fQueuedBytes = 0;
  }
  // From the newest back, the texts whose lines stay; the newest always does.
  std::size_t first = queued.size();
  std::size_t lines = 0;
  std::size_t bytes = 0;
  while (first > 0 && lines < fLimits.Lines) {
    const TQueued& text = queued[first - 1];
    if (first < queued.size() && bytes + text.Text.size() > fLimits.Bytes) break;
    --first;
    lines += text.Lines;
    bytes += text.Text.size();
  }
  // The oldest of them may stay only in part: its start is let go unsplit.
  if (lines > fLimits.Lines) {
    TQueued& text = queued[first];
    const std::size_t keep = text.Lines - (lines - fLimits.Lines);
    text.Text.erase(0, StartOfLastLines(text.Text, keep));
    text.Lines = keep;
  }

  const std::size_t before = fLines.size();
  for (std::size_t i = first; i < queued.size(); ++i) {
    auto shared = std::make_shared<const std::string>(std::move(queued[i].Text));
    const std::size_t linesBefore = fLines.size();
    SplitLines(*shared, fLines);
    fHeldBytes += shared->size();
    fTexts.push_back({std::move(shared), fLines.size() - linesBefore});
  }
  std::size_t dropped = 0;
  while (fLines.size() > fLimits.Lines || (fHeldBytes > fLimits.Bytes && fTexts.size() > 1)) {
    DropOldest();
    ++dropped;
  }
  TChange change;
  change.Dropped = std::min(dropped, before);
  change.Added = fLines.size() - (before - change.Dropped);
  return change;
}

void TLogBook::DropOldest() {
  fLines.pop_front();
  ++fFirstSerial;
  if (--fTexts.front().HeldLines > 0) return;
  fHeldBytes -= fTexts.front().Text->size();
  fTexts.pop_front();
}

void TLogBook::Clear() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fQueue.clear();
    fQueuedLines = 0;
    fQueuedBytes = 0;
  }
  fFirstSerial += fLines.size();
  fLines.clear();
  fTexts.clear();
  fHeldBytes = 0;
}
