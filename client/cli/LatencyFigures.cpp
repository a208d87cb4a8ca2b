/*
 * Sorts the latencies of answered requests, takes nearest-rank percentiles from them, and formats
 * the one-line summary of a repeat run. Durations are shown in milliseconds, truncated to the
 * microsecond.
 */
#include "LatencyFigures.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string FormatMilliseconds(TLatencyFigures::TDuration duration) {
  // Example: 1204567 ns is 1204 µs, shown as "1.204 ms". The digits past the microsecond are
  // dropped, not rounded.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%03lld ms", static_cast<long long>(micros / 1000),
                static_cast<long long>(micros % 1000));
  return text;
}

}  // namespace

TLatencyFigures::TDuration NearestRank(const std::vector<TLatencyFigures::TDuration>& sorted,
                                       int percent) {
  // Integer arithmetic, so that p90 of 10 is the 9th and never the 10th by rounding.
  const std::size_t rank = (sorted.size() * static_cast<std::size_t>(percent) + 99) / 100;
  // A rank of 0 is raised to 1, so index 0 is read instead of wrapping below zero.
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

TLatencyFigures SummarizeLatencies(std::vector<TLatencyFigures::TDuration> latencies) {
  TLatencyFigures figures{.Count = latencies.size()};
  // With no latencies, Count and every figure stay zero. FormatRepeatSummary shows that as "none
  // answered".
  if (latencies.empty()) return figures;
  std::sort(latencies.begin(), latencies.end());
  figures.P50 = NearestRank(latencies, 50);
  figures.P90 = NearestRank(latencies, 90);
  figures.P99 = NearestRank(latencies, 99);
  figures.Max = latencies.back();
  return figures;
}

std::string FormatRepeatSummary(std::size_t requests, std::size_t errors, int concurrency,
                                const TLatencyFigures& figures) {
  // The singular word is used for exactly 1 request or 1 error.
  std::string text = std::to_string(requests) + (requests == 1 ? " request, " : " requests, ") +
                     std::to_string(errors) + (errors == 1 ? " error" : " errors") +
                     ", concurrency " + std::to_string(concurrency);
  if (figures.Count == 0) return text + "; none answered";
  return text + "; latency of " + std::to_string(figures.Count) + " answered: p50 " +
         FormatMilliseconds(figures.P50) + ", p90 " + FormatMilliseconds(figures.P90) + ", p99 " +
         FormatMilliseconds(figures.P99) + ", max " + FormatMilliseconds(figures.Max);
}
