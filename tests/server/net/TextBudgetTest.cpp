#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TextBudget.h"

namespace {

using kitnet::TTextBudget;

struct TResizeStep {
  int Charge;         // which of two charges resizes
  std::size_t Bytes;  // to this size
  bool ExpectTaken;   // what Resize answers
  std::size_t ExpectUsed;
};

// Two charges on a budget of 100 bytes: growth is taken only within the budget, a
// refused growth leaves the share as it was, and shrinking is always taken.
TEST(TextBudget, ResizeTakesGrowthOnlyWithinTheBudget) {
  TTextBudget budget(100);
  std::unique_ptr<TTextBudget::TCharge> charges[2] = {
      std::make_unique<TTextBudget::TCharge>(budget),
      std::make_unique<TTextBudget::TCharge>(budget)};
  const TResizeStep steps[] = {
      {.Charge = 0, .Bytes = 60, .ExpectTaken = true, .ExpectUsed = 60},
      {.Charge = 1, .Bytes = 41, .ExpectTaken = false, .ExpectUsed = 60},
      {.Charge = 1, .Bytes = 40, .ExpectTaken = true, .ExpectUsed = 100},
      {.Charge = 0, .Bytes = 61, .ExpectTaken = false, .ExpectUsed = 100},
      {.Charge = 0, .Bytes = 10, .ExpectTaken = true, .ExpectUsed = 50},
      {.Charge = 1, .Bytes = 90, .ExpectTaken = true, .ExpectUsed = 100},
      {.Charge = 1, .Bytes = 0, .ExpectTaken = true, .ExpectUsed = 10},
  };
  std::size_t sizes[2] = {0, 0};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const TResizeStep& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    EXPECT_EQ(charges[step.Charge]->Resize(step.Bytes), step.ExpectTaken);
    if (step.ExpectTaken) sizes[step.Charge] = step.Bytes;
    EXPECT_EQ(charges[step.Charge]->Size(), sizes[step.Charge]);
    EXPECT_EQ(budget.Used(), step.ExpectUsed);
  }
  // A charge gives its share back when it goes.
  charges[0].reset();
  EXPECT_EQ(budget.Used(), 0u);
}

// Many connections growing and shrinking at once never hold more than the budget
// together, and leave nothing behind.
TEST(TextBudget, ConcurrentChargesNeverPassTheBudget) {
  constexpr std::size_t kLimit = 1000;
  TTextBudget budget(kLimit);
  // Most of the budget is held, so the others meet its limit all the time.
  auto held = std::make_unique<TTextBudget::TCharge>(budget);
  ASSERT_TRUE(held->Resize(800));
  std::atomic<bool> passed = false;
  std::atomic<int> refused = 0;
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      TTextBudget::TCharge charge(budget);
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      for (int i = 0; i < 20000; ++i) {
        if (!charge.Resize(static_cast<std::size_t>((i * 7 + t * 13) % 300))) ++refused;
        if (budget.Used() > kLimit) passed = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(passed.load());
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(budget.Used(), 800u);
  held.reset();
  EXPECT_EQ(budget.Used(), 0u);
}

}  // namespace
