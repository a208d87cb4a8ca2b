#include "LargeDocumentGate.h"

namespace kitnet {

TLargeDocumentGate& TLargeDocumentGate::Shared() {
  // One at a time: a 16 MiB document of nested elements takes about half a GiB
  // while it is checked and parsed, and ten of them at once took 1.2 GB with two.
  static TLargeDocumentGate* const gate = new TLargeDocumentGate(1);
  return *gate;
}

TLargeDocumentGate::TPass::TPass(TLargeDocumentGate& gate, std::size_t textSize,
                                 const std::atomic<bool>& stopping)
    : fGate(gate) {
  if (textSize < kLargeDocument) return;
  std::unique_lock<std::mutex> guard(gate.fLock);
  // The stop flag has no way to wake this wait, so it is looked at every 100 ms.
  while (gate.fFree == 0) {
    if (stopping.load()) {
      fEntered = false;
      return;
    }
    gate.fFreed.wait_for(guard, std::chrono::milliseconds(100));
  }
  --gate.fFree;
  fHolds = true;
}

TLargeDocumentGate::TPass::~TPass() {
  if (!fHolds) return;
  {
    std::lock_guard<std::mutex> guard(fGate.fLock);
    ++fGate.fFree;
  }
  fGate.fFreed.notify_one();
}

}  // namespace kitnet
