#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "LargeDocumentGate.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;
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

// A pass stood aside lets another large document in while its holder waits, and
// takes a place again once that one has left.
TEST(LargeDocumentGate, PassStoodAsideLetsAnotherInAndComesBackAfter) {
  TLargeDocumentGate gate(1);
  std::atomic<bool> stopping = false;
  TLargeDocumentGate::TPass waiting(gate, kLarge, stopping);
  auto aside = std::make_unique<TLargeDocumentGate::TAside>(&waiting);
  auto other = std::make_unique<TLargeDocumentGate::TPass>(gate, kLarge, stopping);
  ASSERT_TRUE(other->Entered());
  std::atomic<bool> back = false;
  std::thread holder([&] {
    aside.reset();
    back = true;
  });
  // Given time to come back past a gate that would not hold it.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(back.load());
  other.reset();
  EXPECT_TRUE(WaitUntil([&] { return back.load(); }, 10s));
  holder.join();
  // The place is the waiting pass's again: a late comer waits until stopped.
  std::atomic<bool> lateStop = true;
  TLargeDocumentGate::TPass late(gate, kLarge, lateStop);
  EXPECT_FALSE(late.Entered());
}

// A request that ends by an exception while stood aside does not wait for a place
// again, and its pass gives back none it does not hold.
TEST(LargeDocumentGate, ExceptionWhileAsideDoesNotWaitForAPlace) {
  TLargeDocumentGate gate(1);
  std::atomic<bool> stopping = false;
  std::unique_ptr<TLargeDocumentGate::TPass> other;
  std::atomic<bool> ended = false;
  std::thread request([&] {
    try {
      TLargeDocumentGate::TPass pass(gate, kLarge, stopping);
      TLargeDocumentGate::TAside aside(&pass);
      other = std::make_unique<TLargeDocumentGate::TPass>(gate, kLarge, stopping);
      throw std::runtime_error("the wait ended");
    } catch (const std::runtime_error&) {
    }
    ended = true;
  });
  const bool endedWhileTaken = WaitUntil([&] { return ended.load(); }, 10s);
  // Ends a wait for the place, had the request gone back to one.
  stopping = true;
  request.join();
  EXPECT_TRUE(endedWhileTaken);
  ASSERT_TRUE(other && other->Entered());
  other.reset();
  // One place, free again: one pass enters, the next waits until stopped.
  std::atomic<bool> noStop = false;
  TLargeDocumentGate::TPass first(gate, kLarge, noStop);
  EXPECT_TRUE(first.Entered());
  TLargeDocumentGate::TPass second(gate, kLarge, stopping);
  EXPECT_FALSE(second.Entered());
}

}  // namespace
