#include "LogHandOver.h"

#include <algorithm>
#include <utility>

#include "LogText.h"

TLogHandOver::TLogHandOver(TLimits limits, TWhenFull whenFull)
    : fLimits(limits), fWhenFull(whenFull) {
  fLimits.Lines = std::max<std::size_t>(fLimits.Lines, 1);
}

void TLogHandOver::Add(const std::string& text, std::chrono::system_clock::time_point time) {
  // A long text is shortened from where it lies: its whole is never copied.
  Push(text.size() > fLimits.TextBytes ? ShortenLogText(text, fLimits.TextBytes) : text, time);
}

void TLogHandOver::Add(std::string&& text, std::chrono::system_clock::time_point time) {
  Push(text.size() > fLimits.TextBytes ? ShortenLogText(text, fLimits.TextBytes) : std::move(text),
       time);
}

void TLogHandOver::Push(std::string text, std::chrono::system_clock::time_point time) {
  const std::size_t lines = CountLogLines(text);
  const std::size_t bytes = text.size();
  std::unique_lock<std::mutex> guard(fLock);
  fWaitingLines.fetch_add(lines, std::memory_order_relaxed);
  fWaitingBytes.fetch_add(bytes, std::memory_order_relaxed);
  fPending.push_back(TText{std::move(text), lines, time});
  if (!Full()) return;
  MakeRoom(guard);
}

bool TLogHandOver::Full() const {
  // Twice the lines: a window that takes four times a second under a flood would
  // otherwise send every adder through MakeRoom; the bytes bound is the one that
  // keeps memory in check.
  return WaitingBytes() > fLimits.Bytes || WaitingLines() >= 2 * fLimits.Lines;
}

void TLogHandOver::MakeRoom(std::unique_lock<std::mutex>& guard) {
  if (fWhenFull == TWhenFull::Wait) {
    // The taker empties the queue whole; the text just added is then on its way too.
    fTaken.wait(guard, [this] { return !Full(); });
    return;
  }
  // The oldest whole texts go until the newer ones fill the lines or the bytes pass
  // their bound; the newest always stays.
  std::deque<std::string> dropped;
  while (fPending.size() > 1 &&
         (WaitingLines() - fPending.front().Lines >= fLimits.Lines ||
          WaitingBytes() > fLimits.Bytes)) {
    fWaitingLines.fetch_sub(fPending.front().Lines, std::memory_order_relaxed);
    fWaitingBytes.fetch_sub(fPending.front().Text.size(), std::memory_order_relaxed);
    dropped.push_back(std::move(fPending.front().Text));
    fPending.pop_front();
  }
  guard.unlock();
  // Freed after the lock, which the taker wants too.
}

std::deque<TLogHandOver::TText> TLogHandOver::TakeAll() {
  std::deque<TText> taken;
  {
    std::lock_guard<std::mutex> guard(fLock);
    taken.swap(fPending);
    std::size_t lines = 0;
    std::size_t bytes = 0;
    for (const TText& text : taken) {
      lines += text.Lines;
      bytes += text.Text.size();
    }
    fWaitingLines.fetch_sub(lines, std::memory_order_relaxed);
    fWaitingBytes.fetch_sub(bytes, std::memory_order_relaxed);
  }
  fTaken.notify_all();
  return taken;
}
