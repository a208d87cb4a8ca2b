#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "LogHandOver.h"
#include "LogText.h"

// The log as the window holds it: the newest lines, whole, within a line and a
// byte bound. Connection threads add texts without waiting for the window or for
// each other; the window takes what came on its own thread. Lines point into the
// texts as they were handed over, so a text is copied once, when it is added.
class TLogBook {
 public:
  // The lines and bytes held, and how much of one text stays; the same bounds hold
  // what waits to be taken.
  using TLimits = TLogHandOver::TLimits;
  // What one Take did to the held lines: the oldest Dropped went, Added new ones
  // follow at the end.
  struct TChange {
    std::size_t Dropped = 0;
    std::size_t Added = 0;
  };

  TLogBook();
  explicit TLogBook(TLimits limits);

  // One whole text from any thread; its line breaks (CR LF, CR or LF) make lines.
  // A text longer than TextBytes, or than the byte bound, keeps its start and says
  // how much went.
  void AddLogLine(const std::string& text);
  void AddLogLine(std::string&& text);

  // Window's thread: moves what was added into the held lines. Only the lines
  // that stay are split.
  TChange Take();

  // Window's thread: the held lines, oldest first.
  std::size_t LineCount() const { return fLines.size(); }
  std::string_view Line(std::size_t index) const { return fLines[index]; }
  std::size_t HeldBytes() const { return fHeldBytes; }
  // Every line ever held has a serial number, counted from the first; Line(0) has
  // this one. It lets a view tell which of its lines are gone.
  std::size_t FirstSerial() const { return fFirstSerial; }
  // Forgets the held lines and what waits to be taken.
  void Clear();

  const TLimits& Limits() const { return fLimits; }

 private:
  struct TText {
    std::shared_ptr<const std::string> Text;
    std::size_t HeldLines = 0;
  };
  void DropOldest();

  TLimits fLimits;
  TLogHandOver fHandOver;

  // Window's thread only.
  std::deque<TText> fTexts;
  std::deque<std::string_view> fLines;
  std::size_t fHeldBytes = 0;
  std::size_t fFirstSerial = 0;
};
