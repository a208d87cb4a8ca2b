#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "LogBook.h"

// What the log pane shows of one line: its first maxCharacters characters and,
// when that is not all, "… [N characters not shown]". Laying out a line costs
// the square of its length where it has no break chances, so the pane never gets
// more than this of one line.
std::string DisplayLogLine(std::string_view line, std::size_t maxCharacters);

// Which of the book's newest lines the log pane shows. The pane only ever loses
// lines at its top and gains them at its end; Plan says how many go and which
// come, and leaves out new lines that would not stay.
class TPaneLines {
 public:
  struct TLimits {
    std::size_t Lines = 5000;
    // About 16 MiB of pane text: what the pane holds stays quick to insert and find in.
    std::size_t Characters = std::size_t{8} << 20;
    std::size_t LineCharacters = 10000;
  };
  struct TUpdate {
    std::size_t RemoveTop = 0;   // the pane's oldest lines to remove
    std::size_t FirstNew = 0;    // the book's index of the first line to append
    std::size_t NewCount = 0;    // how many lines to append
    std::size_t FirstOlder = 0;  // the book's index of the first line to put on top
    std::size_t OlderCount = 0;  // how many lines to put above the pane's first
  };

  TPaneLines();
  explicit TPaneLines(TLimits limits);

  // Brings the pane's lines up to the book as it stands and records the result.
  // When more than maxNew lines are new, the pane shows only the newest maxNew:
  // a flood then costs the window little however fast it comes. The first plan
  // that takes all new lines puts the older ones back on top, as many as fit.
  TUpdate Plan(const TLogBook& book, std::size_t maxNew = SIZE_MAX);
  std::size_t Count() const { return fLengths.size(); }
  std::size_t Characters() const { return fCharacters; }
  const TLimits& Limits() const { return fLimits; }

 private:
  std::size_t Estimate(std::string_view line) const;

  TLimits fLimits;
  std::size_t fFirstSerial = 0;
  std::deque<std::size_t> fLengths;  // the characters of each line the pane shows
  std::size_t fCharacters = 0;
};
