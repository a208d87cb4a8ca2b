#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A deadline for one whole exchange of interface-send: connect, TLS handshake, request
// and reply. The senders wait in many steps, each with a time-out of its own; this ends
// them all at once, through their Abort, from a thread of its own.
class TExchangeDeadline {
 public:
  TExchangeDeadline() = default;
  ~TExchangeDeadline();
  TExchangeDeadline(const TExchangeDeadline&) = delete;
  TExchangeDeadline& operator=(const TExchangeDeadline&) = delete;

  // Calls abort once timeout has passed, unless Disarm comes first; 0 or less: never.
  void Arm(std::chrono::milliseconds timeout, std::function<void()> abort);
  // Stops watching; true when abort was called.
  bool Disarm();

 private:
  std::mutex fLock;
  std::condition_variable fWake;
  bool fArmed = false;
  bool fFired = false;
  std::thread fWatcher;
};
