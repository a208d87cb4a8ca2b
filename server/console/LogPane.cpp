#include "LogPane.h"

#include <algorithm>

#include "Utf8Text.h"

namespace {

// Characters that would split a line into two blocks of the pane (paragraph
// separator, frame marks) show as the replacement character instead.
void ReplaceBlockBreaks(std::string& text) {
  static constexpr std::string_view kBreaks[] = {"\xE2\x80\xA9", "\xEF\xB7\x90", "\xEF\xB7\x91"};
  for (std::string_view mark : kBreaks)
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 3))
      text.replace(at, 3, "\xEF\xBF\xBD");
}

}  // namespace

std::string DisplayLogLine(std::string_view line, std::size_t maxCharacters) {
  std::string shown = CutTextWithNote(line, Utf8PrefixOfCharacters(line, maxCharacters),
                                      "not shown", TCutCount::Characters);
  ReplaceBlockBreaks(shown);
  return shown;
}

TPaneLines::TPaneLines() : TPaneLines(TLimits{}) {}

TPaneLines::TPaneLines(TLimits limits) : fLimits(limits) {
  fLimits.Lines = std::max<std::size_t>(fLimits.Lines, 1);
}

std::size_t TPaneLines::Estimate(std::string_view line) const {
  // Bytes stand in for characters: close enough for a bound, and free to count.
  return std::min(line.size(), fLimits.LineCharacters + 32) + 1;
}

TPaneLines::TUpdate TPaneLines::Plan(const TLogBook& book, std::size_t maxNew) {
  const std::size_t bookFirst = book.FirstSerial();
  const std::size_t bookEnd = bookFirst + book.LineCount();
  const std::size_t paneEnd = fFirstSerial + fLengths.size();
  const std::size_t lost =
      bookFirst > fFirstSerial ? std::min(bookFirst - fFirstSerial, fLengths.size()) : 0;
  const std::size_t survivors = fLengths.size() - lost;
  const std::size_t newStart = std::max(paneEnd, bookFirst);
  const std::size_t newCount = bookEnd > newStart ? bookEnd - newStart : 0;

  // From the newest line back, as many as the pane holds.
  std::size_t lines = 0;
  std::size_t characters = 0;
  auto fits = [&](std::size_t length) {
    return lines == 0 || (lines < fLimits.Lines && characters + length <= fLimits.Characters);
  };
  std::deque<std::size_t> added;
  while (added.size() < std::min(newCount, maxNew)) {
    const std::size_t length = Estimate(book.Line(book.LineCount() - added.size() - 1));
    if (!fits(length)) break;
    added.push_front(length);
    ++lines;
    characters += length;
  }
  std::size_t kept = 0;
  if (added.size() == newCount) {
    while (kept < survivors) {
      const std::size_t length = fLengths[fLengths.size() - kept - 1];
      if (!fits(length)) break;
      ++kept;
      ++lines;
      characters += length;
    }
  }

  // Lines the book holds above what the pane keeps, left out by an earlier plan
  // that took only the newest, go back on top while they fit.
  std::deque<std::size_t> older;
  if (added.size() == newCount) {
    std::size_t index = book.LineCount() - added.size() - kept;
    while (index > 0) {
      const std::size_t length = Estimate(book.Line(index - 1));
      if (!fits(length)) break;
      older.push_front(length);
      --index;
      ++lines;
      characters += length;
    }
  }

  TUpdate update;
  update.RemoveTop = fLengths.size() - kept;
  update.NewCount = added.size();
  update.FirstNew = book.LineCount() - added.size();
  update.OlderCount = older.size();
  update.FirstOlder = book.LineCount() - added.size() - kept - older.size();
  fLengths.erase(fLengths.begin(),
                 fLengths.begin() + static_cast<std::ptrdiff_t>(update.RemoveTop));
  fLengths.insert(fLengths.end(), added.begin(), added.end());
  fLengths.insert(fLengths.begin(), older.begin(), older.end());
  fFirstSerial = bookEnd - fLengths.size();
  fCharacters = characters;
  return update;
}
