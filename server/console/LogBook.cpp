/*
 * Holds the newest log lines within a line bound and a byte bound. Take drains the hand-over,
 * keeps only the newest texts that fit, and trims the oldest kept text to whole lines. It splits
 * the kept texts into string_view lines that point into shared strings, then drops the oldest
 * lines while either bound is passed.
 */
#include "LogBook.h"

#include <algorithm>
#include <utility>

#include "Utf8Text.h"

namespace {

// Room for the note of a text cut to the byte bound.
constexpr std::size_t kNoteRoom = 64;

// Raising Bytes to at least twice the note room keeps Bytes - kNoteRoom in the constructor from
// underflowing. For example, Bytes 100 becomes 128, so TextBytes is at most 64.
TLogBook::TLimits Checked(TLogBook::TLimits limits) {
  limits.Lines = std::max<std::size_t>(limits.Lines, 1);
  limits.Bytes = std::max<std::size_t>(limits.Bytes, 2 * kNoteRoom);
  return limits;
}

}  // namespace

TLogBook::TLogBook() : TLogBook(TLimits{}) {}

TLogBook::TLogBook(TLimits limits)
    : fLimits(Checked(limits)),
      fHandOver({.Lines = fLimits.Lines,
                 .Bytes = fLimits.Bytes,
                 .TextBytes = std::min(fLimits.TextBytes, fLimits.Bytes - kNoteRoom)}) {}

void TLogBook::AddLogLine(const std::string& text) {
  fHandOver.Add(text);
}

void TLogBook::AddLogLine(std::string&& text) {
  fHandOver.Add(std::move(text));
}

TLogBook::TChange TLogBook::Take() {
  std::deque<TLogHandOver::TText> queued = fHandOver.TakeAll();
  // From the newest back, the texts whose lines stay; the newest always does.
  std::size_t first = queued.size();
  std::size_t lines = 0;
  std::size_t bytes = 0;
  while (first > 0 && lines < fLimits.Lines) {
    const TLogHandOver::TText& text = queued[first - 1];
    // The newest text is taken even when it alone passes the byte bound.
    if (first < queued.size() && bytes + text.Text.size() > fLimits.Bytes) break;
    --first;
    lines += text.Lines;
    bytes += text.Text.size();
  }
  // The oldest of them may stay only in part: its start is let go unsplit.
  if (lines > fLimits.Lines) {
    TLogHandOver::TText& text = queued[first];
    // With a bound of 10 lines, 13 lines counted and 5 in this text, 2 of its lines stay.
    const std::size_t keep = text.Lines - (lines - fLimits.Lines);
    text.Text.erase(0, StartOfLastTextLines(text.Text, keep));
    text.Lines = keep;
  }

  const std::size_t before = fLines.size();
  for (std::size_t i = first; i < queued.size(); ++i) {
    auto shared = std::make_shared<const std::string>(std::move(queued[i].Text));
    const std::size_t linesBefore = fLines.size();
    ForEachTextLine(*shared, [this](std::string_view line) { fLines.push_back(line); });
    fHeldBytes += shared->size();
    fTexts.push_back({std::move(shared), fLines.size() - linesBefore});
  }
  std::size_t dropped = 0;
  // The byte bound gives way when only one text is held, so the newest text always stays.
  while (fLines.size() > fLimits.Lines || (fHeldBytes > fLimits.Bytes && fTexts.size() > 1)) {
    DropOldest();
    ++dropped;
  }
  TChange change;
  // Dropped counts only lines held before this Take. With 8 held, 5 added and a bound of 10, 3 are
  // dropped and Added is 10 - 5 = 5.
  change.Dropped = std::min(dropped, before);
  change.Added = fLines.size() - (before - change.Dropped);
  return change;
}

// Lines run in the same order as their texts, so the front text owns the front line. That text's
// string is released only when its last line goes, which keeps the remaining views valid.
void TLogBook::DropOldest() {
  fLines.pop_front();
  ++fFirstSerial;
  if (--fTexts.front().HeldLines > 0) return;
  fHeldBytes -= fTexts.front().Text->size();
  fTexts.pop_front();
}

void TLogBook::Clear() {
  fHandOver.Clear();
  // The serial advances past every cleared line, so a view sees all of its lines as gone.
  fFirstSerial += fLines.size();
  fLines.clear();
  fTexts.clear();
  fHeldBytes = 0;
}
