#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// Parsing a large document takes many times its size for a moment; requests of
// many connections that arrive together are parsed and composed one at a time, so
// their peaks do not add up. Small requests pass without waiting. A program's main
// makes one and gives it to all its listeners.
class TLargeDocumentGate {
 public:
  static constexpr std::size_t kLargeDocument = 1024 * 1024;

  // One at a time by default: a 16 MiB document of nested elements takes about half
  // a GiB while it is checked and parsed, and ten of them at once took 1.2 GB with two.
  explicit TLargeDocumentGate(std::size_t atOnce = 1) : fFree(atOnce) {}

  class TAside;

  // Held while a request is parsed and composed.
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
    friend class TLargeDocumentGate::TAside;
    bool Enter();
    void Leave();

    TLargeDocumentGate& fGate;
    const std::atomic<bool>& fStopping;
    const bool fLarge;
    bool fHolds = false;
    bool fEntered = true;
  };

  // Gives a pass's place up for its lifetime, while its request waits for neither
  // parsing nor composing, and waits for a place again at its end (going on without
  // one when stopping ends that wait). An exception that ends the request leaves
  // the place given up. A null pass stays as it is.
  class TAside {
   public:
    explicit TAside(TPass* pass);
    ~TAside();
    TAside(const TAside&) = delete;
    TAside& operator=(const TAside&) = delete;

   private:
    TPass* fPass;
    int fExceptions;
  };

 private:
  std::mutex fLock;
  std::condition_variable fFreed;
  std::size_t fFree;
};
