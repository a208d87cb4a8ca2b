#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ExchangeDeadline.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(ExchangeDeadline, AbortsOnceWhenItRunsOutAndTellsDisarm) {
  TExchangeDeadline deadline;
  std::atomic<int> aborts = 0;
  deadline.Arm(20ms, [&] { ++aborts; });
  ASSERT_TRUE(WaitUntil([&] { return aborts == 1; }));
  EXPECT_TRUE(deadline.Disarm());
  EXPECT_TRUE(deadline.Disarm());
  EXPECT_EQ(aborts, 1);
}

// Many exchanges in a row, each disarmed in time: none is aborted, and the watcher that
// serves them all still fires for the one that runs out.
TEST(ExchangeDeadline, DisarmedInTimeNeverAbortsAndTheNextArmStillFires) {
  TExchangeDeadline deadline;
  std::atomic<int> early = 0;
  for (int i = 0; i < 200; ++i) {
    deadline.Arm(10s, [&] { ++early; });
    EXPECT_FALSE(deadline.Disarm());
  }
  // An arm that is replaced before it runs out is not the one that fires. A round shows
  // that only when the second Arm came before the first ran out; a thread stalled longer
  // between them (a loaded machine) voids the round, and another is tried.
  bool shown = false;
  for (int round = 0; round < 5 && !shown; ++round) {
    std::atomic<int> replaced = 0;
    std::atomic<int> late = 0;
    const auto armed = std::chrono::steady_clock::now();
    deadline.Arm(300ms, [&] { ++replaced; });
    deadline.Arm(600ms, [&] { ++late; });
    if (std::chrono::steady_clock::now() - armed >= 300ms) {
      deadline.Disarm();
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return late == 1; }));
    EXPECT_TRUE(deadline.Disarm());
    EXPECT_EQ(replaced, 0);
    shown = true;
  }
  EXPECT_TRUE(shown) << "the thread stalled between two arms in every round";
  deadline.Arm(0ms, [&] { ++early; });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(deadline.Disarm());
  EXPECT_EQ(early, 0);
}

}  // namespace
