#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// The latency figures of a --repeat run, over the requests that were answered.
struct TLatencyFigures {
  using TDuration = std::chrono::steady_clock::duration;

  std::size_t Count = 0;
  TDuration P50{};
  TDuration P90{};
  TDuration P99{};
  TDuration Max{};
};

// The nearest-rank percentile: the smallest latency that at least percent of them do
// not exceed. sorted is in ascending order and not empty; percent from 1 to 100.
TLatencyFigures::TDuration NearestRank(const std::vector<TLatencyFigures::TDuration>& sorted,
                                       int percent);

// Sorts latencies and takes the figures; all zero when there are none.
TLatencyFigures SummarizeLatencies(std::vector<TLatencyFigures::TDuration> latencies);

// "100 requests, 2 errors, concurrency 4; latency of 98 answered: p50 1.204 ms, p90 ...".
std::string FormatRepeatSummary(std::size_t requests, std::size_t errors, int concurrency,
                                const TLatencyFigures& figures);
