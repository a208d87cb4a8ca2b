#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A deadline for one whole exchange of interface-send: connect, TLS handshake, request
// and reply. The senders wait in many steps, each with a time-out of its own; this ends
// them all at once, through their Abort, from a thread of its own. The thread lives as
// long as the deadline and is woken only when it must wait less long, so arming and
// disarming it for each of many short exchanges costs neither a thread nor a switch.
class TExchangeDeadline {
 public:
  TExchangeDeadline() = default;
  ~TExchangeDeadline();
  TExchangeDeadline(const TExchangeDeadline&) = delete;
  TExchangeDeadline& operator=(const TExchangeDeadline&) = delete;

  // Calls abort once timeout has passed, unless Disarm comes first; 0 or less: never.
  void Arm(std::chrono::milliseconds timeout, std::function<void()> abort);
  // Stops watching; true when abort was called. Once it returns, abort is not called.
  bool Disarm();

 private:
  void Watch();

  std::mutex fLock;
  std::condition_variable fWake;
  bool fArmed = false;
  bool fFired = false;
  bool fStopping = false;
  std::chrono::steady_clock::time_point fDeadline;
  // What the watcher sleeps until; max while it waits for an Arm.
  std::chrono::steady_clock::time_point fWaitingUntil =
      std::chrono::steady_clock::time_point::max();
  std::function<void()> fAbort;
  std::thread fWatcher;
};
