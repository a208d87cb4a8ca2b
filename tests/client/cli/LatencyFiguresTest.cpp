/*
 * Checks the latency summary: SummarizeLatencies turns a list of durations into a count,
 * nearest-rank p50, p90 and p99 and a maximum, and FormatRepeatSummary words them into one line. A
 * table of millisecond lists, given in the order measured, drives the first test; a second test
 * fixes the exact text of the summary line.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "LatencyFigures.h"
#include "ParamName.h"

namespace {

using std::chrono::milliseconds;

// Turns whole milliseconds into the duration type that SummarizeLatencies takes, keeping their
// order.
std::vector<TLatencyFigures::TDuration> Millis(std::vector<int> values) {
  std::vector<TLatencyFigures::TDuration> durations;
  for (int value : values) durations.push_back(milliseconds(value));
  return durations;
}

// Gives 1, 2, ..., last, so the value at nearest rank r is r itself. For "ten", p90 is rank
// ceil(0.9 × 10) = 9 and p99 is rank ceil(9.9) = 10.
std::vector<int> OneTo(int last) {
  std::vector<int> values(last);
  std::iota(values.begin(), values.end(), 1);
  return values;
}

// One row of the table; Name becomes the test's name through ParamName, and Count is checked
// against the length of Latencies.
struct TFiguresCase {
  const char* Name;
  std::vector<int> Latencies;  // ms, in the order measured
  int P50;
  int P90;
  int P99;
  int Max;
};

class TLatencyFiguresTest : public testing::TestWithParam<TFiguresCase> {};

// The nearest rank is the ceil(p × n)-th smallest value. For "eleven", p50 is rank ceil(5.5) = 6.
// In the twenty-item "one slow" row, p90 is rank 18 (3) and p99 is rank 20 (400). "two" and "three
// unsorted" show that input order does not matter, and an empty list gives zeros throughout.
TEST_P(TLatencyFiguresTest, TakesTheNearestRank) {
  const TFiguresCase& c = GetParam();
  const TLatencyFigures figures = SummarizeLatencies(Millis(c.Latencies));
  EXPECT_EQ(figures.Count, c.Latencies.size());
  EXPECT_EQ(figures.P50, milliseconds(c.P50));
  EXPECT_EQ(figures.P90, milliseconds(c.P90));
  EXPECT_EQ(figures.P99, milliseconds(c.P99));
  EXPECT_EQ(figures.Max, milliseconds(c.Max));
}

INSTANTIATE_TEST_SUITE_P(
    Ranks, TLatencyFiguresTest,
    testing::Values(
        TFiguresCase{.Name = "none", .Latencies = {}, .P50 = 0, .P90 = 0, .P99 = 0, .Max = 0},
        TFiguresCase{.Name = "one", .Latencies = {7}, .P50 = 7, .P90 = 7, .P99 = 7, .Max = 7},
        TFiguresCase{.Name = "two", .Latencies = {2, 1}, .P50 = 1, .P90 = 2, .P99 = 2, .Max = 2},
        TFiguresCase{.Name = "three unsorted",
                     .Latencies = {30, 10, 20},
                     .P50 = 20,
                     .P90 = 30,
                     .P99 = 30,
                     .Max = 30},
        TFiguresCase{
            .Name = "ten", .Latencies = OneTo(10), .P50 = 5, .P90 = 9, .P99 = 10, .Max = 10},
        TFiguresCase{
            .Name = "eleven", .Latencies = OneTo(11), .P50 = 6, .P90 = 10, .P99 = 11, .Max = 11},
        TFiguresCase{.Name = "hundred",
                     .Latencies = OneTo(100),
                     .P50 = 50,
                     .P90 = 90,
                     .P99 = 99,
                     .Max = 100},
        TFiguresCase{.Name = "thousand",
                     .Latencies = OneTo(1000),
                     .P50 = 500,
                     .P90 = 900,
                     .P99 = 990,
                     .Max = 1000},
        TFiguresCase{.Name = "one slow among equals",
                     .Latencies = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 400},
                     .P50 = 3,
                     .P90 = 3,
                     .P99 = 400,
                     .Max = 400}),
    [](const testing::TestParamInfo<TFiguresCase>& info) { return ParamName(info.param.Name); });

TEST(LatencyFigures, SummaryNamesCountErrorsAndFigures) {
  const std::vector<TLatencyFigures::TDuration> latencies = {std::chrono::microseconds(1500),
                                                             std::chrono::microseconds(250),
                                                             std::chrono::microseconds(12'345'678)};
  // Sorted, the latencies are 250 µs, 1.5 ms and 12345.678 ms. p50 is rank ceil(1.5) = 2 and p90
  // is rank 3. Figures print in milliseconds with three decimals, and a count of one takes the
  // singular "error".
  EXPECT_EQ(FormatRepeatSummary(4, 1, 2, SummarizeLatencies(latencies)),
            "4 requests, 1 error, concurrency 2; latency of 3 answered: p50 1.500 ms, "
            "p90 12345.678 ms, p99 12345.678 ms, max 12345.678 ms");
  // With no latencies the figures give way to "none answered", and one request reads "1 request".
  EXPECT_EQ(FormatRepeatSummary(1, 1, 1, SummarizeLatencies({})),
            "1 request, 1 error, concurrency 1; none answered");
}

}  // namespace
