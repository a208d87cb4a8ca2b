#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kitnet {

// Parsing a large document takes many times its size for a moment; requests of
// many connections that arrive together are answered one at a time, so their
// peaks do not add up. Small requests pass without waiting.
class TLargeDocumentGate {
 public:
  static constexpr std::size_t kLargeDocument = 1024 * 1024;

  // The gate the listeners of this process share.
  static TLargeDocumentGate& Shared();

  explicit TLargeDocumentGate(std::size_t atOnce) : fFree(atOnce) {}

  // Held while a request is answered.
  class TPass {
   public:
    // Waits for a place when text is large; gives up once stopping is set.
    TPass(TLargeDocumentGate& gate, std::size_t textSize, const std::atomic<bool>& stopping);
    ~TPass();
    TPass(const TPass&) = delete;
    TPass& operator=(const TPass&) = delete;
    // False when the wait ended because the listener stops.
    bool Entered() const { return fEntered; }

   private:
    TLargeDocumentGate& fGate;
    bool fHolds = false;
    bool fEntered = true;
  };

 private:
  std::mutex fLock;
  std::condition_variable fFreed;
  std::size_t fFree;
};

}  // namespace kitnet
