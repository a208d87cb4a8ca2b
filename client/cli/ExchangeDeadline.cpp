#include "ExchangeDeadline.h"

TExchangeDeadline::~TExchangeDeadline() {
  Disarm();
}

void TExchangeDeadline::Arm(std::chrono::milliseconds timeout, std::function<void()> abort) {
  Disarm();
  std::lock_guard<std::mutex> guard(fLock);
  fFired = false;
  if (timeout.count() <= 0) return;
  fArmed = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  fWatcher = std::thread([this, deadline, abort = std::move(abort)] {
    std::unique_lock<std::mutex> lock(fLock);
    if (fWake.wait_until(lock, deadline, [this] { return !fArmed; })) return;
    fFired = true;
    abort();
  });
}

bool TExchangeDeadline::Disarm() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fArmed = false;
  }
  fWake.notify_all();
  if (fWatcher.joinable()) fWatcher.join();
  std::lock_guard<std::mutex> guard(fLock);
  return fFired;
}
