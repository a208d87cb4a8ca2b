#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "LargeDocumentGate.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using kitnet::TLargeDocumentGate;
constexpr std::size_t kLarge = TLargeDocumentGate::kLargeDocument;

// A document below the bound passes at once, even while the one place is taken.
TEST(LargeDocumentGate, SmallDocumentsNeverWait) {
  TLargeDocumentGate gate(1);
  std::atomic<bool> stopping = false;
  TLargeDocumentGate::TPass large(gate, kLarge, stopping);
  ASSERT_TRUE(large.Entered());
  TLargeDocumentGate::TPass small(gate, kLarge - 1, stopping);
  EXPECT_TRUE(small.Entered());
  TLargeDocumentGate::TPass empty(gate, 0, stopping);
  EXPECT_TRUE(empty.Entered());
}

// A second large document waits for the place and enters when the first gives it up.
TEST(LargeDocumentGate, LargeDocumentsTakeTheirPlacesInTurn) {
  TLargeDocumentGate gate(1);
  std::atomic<bool> stopping = false;
  auto first = std::make_unique<TLargeDocumentGate::TPass>(gate, kLarge, stopping);
  ASSERT_TRUE(first->Entered());
  std::atomic<bool> secondIn = false;
  std::atomic<bool> secondEntered = false;
  std::thread second([&] {
    TLargeDocumentGate::TPass pass(gate, 16 * kLarge, stopping);
    secondEntered = pass.Entered();
    secondIn = true;
  });
  // Given time to pass a gate that would not hold it; under load it may not have tried.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(secondIn.load());
  first.reset();
  EXPECT_TRUE(WaitUntil([&] { return secondIn.load(); }, 10s));
  second.join();
  EXPECT_TRUE(secondEntered.load());
  // Its place is free again.
  TLargeDocumentGate::TPass third(gate, kLarge, stopping);
  EXPECT_TRUE(third.Entered());
}

// A stop ends a wait for the place without entering; the place stays with its holder.
TEST(LargeDocumentGate, StopEndsAWaitWithoutEntering) {
  TLargeDocumentGate gate(1);
  std::atomic<bool> stopping = false;
  TLargeDocumentGate::TPass first(gate, kLarge, stopping);
  std::atomic<bool> waited = false;
  std::atomic<bool> entered = true;
  std::atomic<bool> otherStop = false;
  std::thread second([&] {
    TLargeDocumentGate::TPass pass(gate, kLarge, otherStop);
    entered = pass.Entered();
    waited = true;
  });
  otherStop = true;
  EXPECT_TRUE(WaitUntil([&] { return waited.load(); }, 10s));
  second.join();
  EXPECT_FALSE(entered.load());
  // The stopped wait did not take the place: a late comer still waits for it.
  std::atomic<bool> lateIn = false;
  std::atomic<bool> lateStop = false;
  std::thread late([&] {
    TLargeDocumentGate::TPass pass(gate, kLarge, lateStop);
    lateIn = pass.Entered();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(lateIn.load());
  lateStop = true;
  late.join();
  EXPECT_FALSE(lateIn.load());
}

}  // namespace
