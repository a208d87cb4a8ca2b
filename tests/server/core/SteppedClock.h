#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "PaymentTerminal.h"

// A terminal clock that moves only when the test advances it. Every real wait is
// bounded: a sleeper that waits too long fails the test and sets time free, so that
// no thread is left behind.
class TSteppedClock : public TTerminalClock {
 public:
  static constexpr std::chrono::seconds kBound{20};

  TTimePoint Now() override {
    std::lock_guard lock(fLock);
    return fNow;
  }

  void Sleep(TDuration span) override {
    std::unique_lock lock(fLock);
    fSleeps.push_back(span);
    const TTimePoint until = fNow + span;
    if (fFree || span <= TDuration::zero()) {
      fNow = std::max(fNow, until);
      return;
    }
    auto sleeper = fSleepers.insert(until);
    fChanged.notify_all();
    if (!fChanged.wait_for(lock, kBound, [&] { return fNow >= until || fFree; })) {
      ADD_FAILURE() << "a sleeper was never woken";
      fFree = true;
    }
    if (fNow < until) {  // set free before it was due
      fSleepers.erase(sleeper);
      fNow = until;
      fChanged.notify_all();
    }
  }

  // Moves time on and wakes the sleepers that are due.
  void Advance(TDuration span) {
    std::lock_guard lock(fLock);
    fNow += span;
    fSleepers.erase(fSleepers.begin(), fSleepers.upper_bound(fNow));
    fChanged.notify_all();
  }

  // Waits until count threads sleep; false when that does not happen in time.
  bool WaitForSleepers(std::size_t count) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, kBound, [&] { return fSleepers.size() == count; });
  }

  std::size_t CountSleepers() {
    std::lock_guard lock(fLock);
    return fSleepers.size();
  }

  // Every span asked for, in order.
  std::vector<TDuration> Sleeps() {
    std::lock_guard lock(fLock);
    return fSleeps;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  TTimePoint fNow{};
  std::multiset<TTimePoint> fSleepers;  // when each sleeping thread is due
  std::vector<TDuration> fSleeps;
  bool fFree = false;
};
