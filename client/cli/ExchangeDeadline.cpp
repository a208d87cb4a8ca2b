#include "ExchangeDeadline.h"

TExchangeDeadline::~TExchangeDeadline() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fStopping = true;
    fArmed = false;
  }
  fWake.notify_all();
  if (fWatcher.joinable()) fWatcher.join();
}

void TExchangeDeadline::Arm(std::chrono::milliseconds timeout, std::function<void()> abort) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(fLock);
    fFired = false;
    fArmed = timeout.count() > 0;
    if (!fArmed) return;
    fDeadline = std::chrono::steady_clock::now() + timeout;
    fAbort = std::move(abort);
    if (!fWatcher.joinable()) fWatcher = std::thread([this] { Watch(); });
    // A watcher that sleeps until an earlier time looks at the new deadline then.
    wake = fDeadline < fWaitingUntil;
  }
  if (wake) fWake.notify_all();
}

bool TExchangeDeadline::Disarm() {
  std::lock_guard<std::mutex> guard(fLock);
  fArmed = false;
  return fFired;
}

void TExchangeDeadline::Watch() {
  std::unique_lock<std::mutex> lock(fLock);
  while (!fStopping) {
    if (!fArmed) {
      fWaitingUntil = std::chrono::steady_clock::time_point::max();
      fWake.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < fDeadline) {
      fWaitingUntil = fDeadline;
      fWake.wait_until(lock, fDeadline);
      continue;
    }
    // Called under the lock, so that a Disarm that returns has seen it or prevented it.
    fFired = true;
    fArmed = false;
    fAbort();
  }
}
