#include "MemoryReturn.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kitnet {

namespace {

// Memory freed by exchanges goes back to the system once a second passes without
// one: the allocator keeps it per thread otherwise, and a burst of connections
// would leave its weight behind.
class TMemoryReturn {
 public:
  static TMemoryReturn& Instance() {
    // Never destroyed: a connection thread may still note an exchange at exit.
    static TMemoryReturn* const instance = new TMemoryReturn;
    return *instance;
  }

  void NoteExchange() {
    if (fUsed.load(std::memory_order_relaxed)) return;
    {
      std::lock_guard<std::mutex> guard(fLock);
      fUsed.store(true);
    }
    fWake.notify_one();
  }

 private:
  static constexpr std::chrono::seconds kQuiet{1};

  TMemoryReturn() {
    // A large text gets a mapping of its own, given back whole when it is freed.
    // Left to itself the allocator raises this bound to the largest text it has
    // freed and then keeps such texts in whichever thread's heap they came from,
    // where a series of large exchanges on new connections piles up for good.
    ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    std::thread([this] { Run(); }).detach();
  }

  [[noreturn]] void Run() {
    std::unique_lock<std::mutex> guard(fLock);
    for (;;) {
      fWake.wait(guard, [this] { return fUsed.load(); });
      // Wait for a whole quiet second: any exchange during it starts another.
      while (fUsed.exchange(false)) fWake.wait_for(guard, kQuiet, [] { return false; });
      guard.unlock();
      ::malloc_trim(0);
      guard.lock();
    }
  }

  std::atomic<bool> fUsed{false};
  std::mutex fLock;
  std::condition_variable fWake;
};

}  // namespace

void ReturnFreedMemoryWhenQuiet() {
  TMemoryReturn::Instance().NoteExchange();
}

void PrepareMemoryReturn() {
  TMemoryReturn::Instance();
}

}  // namespace kitnet
