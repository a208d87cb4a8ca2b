#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

// Log texts on their way from the connection threads to the one thread that shows
// or writes them. Adding takes no lock that another adder or the taker holds in the
// ordinary run: each text goes onto a lock-free list with one atomic exchange. With
// hundreds of connection threads on two cores, a thread holding one mutex is
// preempted often enough that the others queue behind it: at 500 connections the
// server spent 12 to 17 % more CPU per request with a mutex than with the list (at
// 50, no steady difference). The texts of one thread keep their order, and a
// text is never split or mixed with another.
class TLogHandOver {
 public:
  struct TLimits {
    // How many lines and bytes may wait to be taken (twice the lines for a moment).
    std::size_t Lines = 5000;
    std::size_t Bytes = std::size_t{64} << 20;
    // One text longer than this keeps its start and a note of what was left out.
    std::size_t TextBytes = std::size_t{1} << 20;
  };
  // What happens when more waits than the limits allow: the window lets the oldest
  // texts go (it shows only the newest lines anyway, and a connection must never
  // wait for it); a log file keeps every line, so its writers wait for the taker.
  enum class TWhenFull { DropOldest, Wait };

  struct TText {
    std::string Text;
    std::size_t Lines = 0;
    std::chrono::system_clock::time_point Time;  // as the adder gave it
  };

  explicit TLogHandOver(TLimits limits, TWhenFull whenFull = TWhenFull::DropOldest);
  ~TLogHandOver();
  TLogHandOver(const TLogHandOver&) = delete;
  TLogHandOver& operator=(const TLogHandOver&) = delete;

  // From any thread. Shortening and counting lines happen here, on the adder's thread.
  void Add(const std::string& text, std::chrono::system_clock::time_point time = {});
  void Add(std::string&& text, std::chrono::system_clock::time_point time = {});
  // Everything added so far, oldest first; from one thread at a time.
  std::deque<TText> TakeAll();
  // Lets go of what waits; a waiting adder goes on.
  void Clear() { TakeAll(); }

  // Lines and bytes added and not yet taken (at least; an adder counts first).
  std::size_t WaitingLines() const { return fWaitingLines.load(std::memory_order_relaxed); }
  std::size_t WaitingBytes() const { return fWaitingBytes.load(std::memory_order_relaxed); }
  const TLimits& Limits() const { return fLimits; }

 private:
  struct TNode {
    TText Value;
    TNode* Next = nullptr;
  };
  void Push(std::string text, std::chrono::system_clock::time_point time);
  bool Full() const;
  void MakeRoom();
  // With fTakeLock held: moves the list into fPending, oldest first.
  void CollectLocked();

  TLimits fLimits;
  TWhenFull fWhenFull;
  std::atomic<TNode*> fNewest{nullptr};  // the list, newest first
  std::atomic<std::size_t> fWaitingLines{0};
  std::atomic<std::size_t> fWaitingBytes{0};
  // Held by the taker and by an adder that finds the hand-over full; never by an
  // adder otherwise.
  std::mutex fTakeLock;
  std::condition_variable fTaken;
  std::deque<TText> fPending;  // taken off the list, not yet given out
};
