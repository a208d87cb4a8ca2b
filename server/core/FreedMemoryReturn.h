#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Large texts (over 4 MiB) get mappings of their own, given back whole when freed:
// left to itself the allocator raises that bound to the largest text it has freed
// and keeps such texts in the thread heap they came from. Process-wide: a server's
// main calls it once, before any listener starts.
void MapLargeTextsApart();

// Owned by a server's main while its listeners run: made before them and gone after
// them, as their connections note exchanges until they leave. The memory exchanges
// freed goes back to the system once the server has been quiet for a whole second:
// the allocator keeps what a parsed document's nodes freed, which after a burst of
// large documents would leave the process holding hundreds of MB it no longer uses.
class TFreedMemoryReturn {
 public:
  TFreedMemoryReturn();
  ~TFreedMemoryReturn();
  TFreedMemoryReturn(const TFreedMemoryReturn&) = delete;
  TFreedMemoryReturn& operator=(const TFreedMemoryReturn&) = delete;

  // An exchange ended: its memory goes back after the next quiet second.
  void NoteExchange();

 private:
  void Run();

  std::mutex fLock;
  std::condition_variable fWake;
  bool fUsed = false;
  bool fStopping = false;
  std::atomic<bool> fNoted{false};  // spares a busy server the lock on every exchange
  std::thread fThread;
};

// NoteExchange of the program's TFreedMemoryReturn; nothing when it has none.
void ReturnFreedMemoryWhenQuiet();
