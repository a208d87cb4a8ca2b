/*
 * Runs one background thread that calls malloc_trim once exchanges have been followed by a whole
 * quiet second. A process-wide pointer lets connection threads reach the instance through
 * ReturnFreedMemoryWhenQuiet. Only the first note since the thread last cleared fNoted takes the
 * lock and wakes the thread.
 */
#include "FreedMemoryReturn.h"

#include <malloc.h>

#include <chrono>

namespace {

constexpr std::chrono::seconds kQuiet{1};

// The one a program's main made; connection threads may note exchanges at any time.
std::atomic<TFreedMemoryReturn*> gProgramReturn{nullptr};

}  // namespace

void MapLargeTextsApart() {
  ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

TFreedMemoryReturn::TFreedMemoryReturn() {
  fThread = std::thread([this] { Run(); });
  // Published after the thread runs; the destructor withdraws it first, so no new notes reach an
  // instance that is stopping.
  gProgramReturn.store(this);
}

TFreedMemoryReturn::~TFreedMemoryReturn() {
  gProgramReturn.store(nullptr);
  {
    std::lock_guard guard(fLock);
    fStopping = true;
  }
  fWake.notify_one();
  fThread.join();
}

void TFreedMemoryReturn::NoteExchange() {
  if (fNoted.exchange(true, std::memory_order_relaxed)) return;
  {
    std::lock_guard guard(fLock);
    fUsed = true;
  }
  fWake.notify_one();
}

void TFreedMemoryReturn::Run() {
  std::unique_lock guard(fLock);
  for (;;) {
    fWake.wait(guard, [this] { return fUsed || fStopping; });
    // Wait for a whole quiet second: any exchange during it starts another.
    while (fUsed && !fStopping) {
      fUsed = false;
      fNoted.store(false, std::memory_order_relaxed);
      fWake.wait_for(guard, kQuiet, [this] { return fStopping; });
      // Notes made during the wait show in fNoted and start another quiet second.
      fUsed = fUsed || fNoted.load(std::memory_order_relaxed);
    }
    if (fStopping) return;
    // Trimming runs without the lock, so NoteExchange never waits for it.
    guard.unlock();
    ::malloc_trim(0);
    guard.lock();
  }
}

void ReturnFreedMemoryWhenQuiet() {
  if (TFreedMemoryReturn* memoryReturn = gProgramReturn.load()) memoryReturn->NoteExchange();
}
