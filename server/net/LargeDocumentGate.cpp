#include "LargeDocumentGate.h"

namespace kitnet {

TLargeDocumentGate& TLargeDocumentGate::Shared() {
  // Two at once: a large document's peak is several times its size, and two keep
  // both cores of a small machine busy.
  static TLargeDocumentGate* const gate = new TLargeDocumentGate(2);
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
