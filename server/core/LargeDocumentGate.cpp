/*
 * Counts free places under a mutex: a TPass for a text of 1 MiB or more takes one, waiting on a
 * condition variable, and gives it back when destroyed; TAside gives a pass's place back for a
 * while and takes it again.
 */
#include "LargeDocumentGate.h"

#include <exception>

TLargeDocumentGate::TPass::TPass(TLargeDocumentGate& gate, std::size_t textSize,
                                 const std::atomic<bool>& stopping)
    : fGate(gate), fStopping(stopping), fLarge(textSize >= kLargeDocument) {
  fEntered = Enter();
}

TLargeDocumentGate::TPass::~TPass() {
  Leave();
}

bool TLargeDocumentGate::TPass::Enter() {
  if (!fLarge || fHolds) return true;
  std::unique_lock<std::mutex> guard(fGate.fLock);
  // The stop flag has no way to wake this wait, so it is looked at every 100 ms.
  while (fGate.fFree == 0) {
    if (fStopping.load()) return false;
    fGate.fFreed.wait_for(guard, std::chrono::milliseconds(100));
  }
  --fGate.fFree;
  fHolds = true;
  return true;
}

void TLargeDocumentGate::TPass::Leave() {
  if (!fHolds) return;
  {
    std::lock_guard<std::mutex> guard(fGate.fLock);
    ++fGate.fFree;
  }
  fHolds = false;
  fGate.fFreed.notify_one();
}

TLargeDocumentGate::TAside::TAside(TPass* pass)
    : fPass(pass), fExceptions(std::uncaught_exceptions()) {
  if (fPass) fPass->Leave();
}

TLargeDocumentGate::TAside::~TAside() {
  // Re-entering only when no new exception is unwinding keeps a throwing request from waiting for
  // a place inside a destructor.
  if (fPass && std::uncaught_exceptions() == fExceptions) fPass->Enter();
}
