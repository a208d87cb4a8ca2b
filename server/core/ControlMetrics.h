#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

class TJournal;

// What the listeners know at the moment the metrics are asked for.
struct TControlGauges {
  std::map<std::string, std::size_t> OpenConnections;  // by listener: "tcp", "http", "https"
  std::size_t TextBudgetUsed = 0;
  std::size_t TextBudgetLimit = 0;
};

// The counters the control port shows at /metrics. Safe from any number of threads.
class TControlMetrics {
 public:
  // Upper bounds of the request-duration histogram's buckets, in seconds.
  static constexpr std::array<double, 11> kDurationBuckets = {
      0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1.0, 5.0};

  void CountRequest(std::string_view listener, std::string_view message,
                    std::optional<std::int32_t> result, std::string_view rule,
                    std::chrono::microseconds duration);
  // A fault a reply went out under, or that ended a connection: "reset", "split", ...
  void CountFault(std::string_view kind);
  // A read of the rules: "good" or "broken".
  void CountRulesReload(std::string_view outcome);
  void Reset();

  // The whole text in the Prometheus text format (0.0.4).
  std::string Render(const TControlGauges& gauges, const TJournal& journal) const;

 private:
  mutable std::mutex fLock;  // guards everything below
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::uint64_t,
           std::less<>>
      fRequests;  // by listener, message, result, rule
  std::map<std::string, std::uint64_t, std::less<>> fFaults;
  std::map<std::string, std::uint64_t, std::less<>> fReloads;
  std::array<std::uint64_t, kDurationBuckets.size()> fDurationBuckets{};  // not cumulative
  std::uint64_t fDurationCount = 0;
  double fDurationSum = 0;
};
