#include "LogHandOver.h"

#include <algorithm>
#include <utility>

#include "LogText.h"
#include "Utf8Text.h"

TLogHandOver::TLogHandOver(TLimits limits, TWhenFull whenFull)
    : fLimits(limits), fWhenFull(whenFull) {
  fLimits.Lines = std::max<std::size_t>(fLimits.Lines, 1);
}

TLogHandOver::~TLogHandOver() {
  for (TNode* node = fNewest.exchange(nullptr); node;) delete std::exchange(node, node->Next);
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
  const std::size_t lines = CountTextLines(text);
  const std::size_t bytes = text.size();
  auto* node = new TNode{TText{std::move(text), lines, time}};
  // Counted before the text is on the list, so a taker never subtracts what was not
  // added yet.
  fWaitingLines.fetch_add(lines, std::memory_order_relaxed);
  fWaitingBytes.fetch_add(bytes, std::memory_order_relaxed);
  node->Next = fNewest.load(std::memory_order_relaxed);
  while (!fNewest.compare_exchange_weak(node->Next, node, std::memory_order_release,
                                        std::memory_order_relaxed)) {
  }
  if (Full()) MakeRoom();
}

bool TLogHandOver::Full() const {
  // Twice the lines: a window that takes four times a second under a flood would
  // otherwise send every adder through MakeRoom; the bytes bound is the one that
  // keeps memory in check.
  return WaitingBytes() > fLimits.Bytes || WaitingLines() >= 2 * fLimits.Lines;
}

void TLogHandOver::CollectLocked() {
  TNode* node = fNewest.exchange(nullptr, std::memory_order_acquire);
  // The list runs newest first; reversed, each thread's texts come in their order.
  TNode* oldest = nullptr;
  while (node) oldest = std::exchange(node, std::exchange(node->Next, oldest));
  while (oldest) {
    fPending.push_back(std::move(oldest->Value));
    delete std::exchange(oldest, oldest->Next);
  }
}

void TLogHandOver::MakeRoom() {
  std::unique_lock<std::mutex> guard(fTakeLock);
  if (fWhenFull == TWhenFull::Wait) {
    // The taker empties the list whole; the text just added is then on its way too.
    fTaken.wait(guard, [this] { return !Full(); });
    return;
  }
  CollectLocked();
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
    std::lock_guard<std::mutex> guard(fTakeLock);
    CollectLocked();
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
