/*
 * Counts answered requests, faults and rules reloads in containers keyed by their labels, and
 * request durations in a histogram with fixed bounds, all under one lock. Render writes them,
 * together with gauges the caller passes and the journal's size figures, as metrics text. Each
 * family gets HELP and TYPE lines under a common prefix, then one sample line per label
 * combination; after Reset the counted families keep their headers but have no samples.
 */
#include "ControlMetrics.h"

#include <cstdio>

#include "Journal.h"

namespace {

// Every family and sample name is written after this prefix.
constexpr std::string_view kPrefix = "interface_serve_";
// A stored reply's result is not read for the metrics: the reply is not parsed again.
constexpr std::string_view kStoredResult = "stored";

// A label value with \, " and line feeds escaped, as the text format asks.
std::string LabelValue(std::string_view value) {
  // Example: a"b\c gives a\"b\\c; a line feed becomes the two characters \n.
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

std::string Number(double value) {
  char text[32];
  // %.17g prints enough digits for any double to read back unchanged, so a bucket bound's label
  // matches its value exactly.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Family writes the HELP and TYPE lines of one family and Sample one value line under it, so
// samples must follow their family's call; Take moves the finished text out.
class TMetricsText {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    fText += "# HELP ";
    fText += kPrefix;
    fText += name;
    fText += ' ';
    fText += help;
    fText += "\n# TYPE ";
    fText += kPrefix;
    fText += name;
    fText += ' ';
    fText += type;
    fText += '\n';
  }
  // labels: name and value pairs.
  void Sample(std::string_view name,
              std::initializer_list<std::pair<std::string_view, std::string_view>> labels,
              const std::string& value) {
    fText += kPrefix;
    fText += name;
    // A sample without labels is written as its name and value alone, with no braces.
    if (labels.size() > 0) {
      fText += '{';
      bool first = true;
      for (const auto& [label, text] : labels) {
        if (!first) fText += ',';
        first = false;
        fText += label;
        fText += "=\"";
        fText += LabelValue(text);
        fText += '"';
      }
      fText += '}';
    }
    fText += ' ';
    fText += value;
    fText += '\n';
  }
  std::string Take() { return std::move(fText); }

 private:
  std::string fText;
};

}  // namespace

void TControlMetrics::CountRequest(std::string_view listener, std::string_view message,
                                   std::optional<std::int32_t> result, std::string_view rule,
                                   std::chrono::microseconds duration) {
  // A result code is labelled with its number; a reply with no result is labelled with
  // kStoredResult.
  const std::string resultText = result ? std::to_string(*result) : std::string(kStoredResult);
  const double seconds = static_cast<double>(duration.count()) / 1e6;
  std::size_t bucket = 0;
  while (bucket < kDurationBuckets.size() && seconds > kDurationBuckets[bucket]) ++bucket;
  // The lookup key holds views into the arguments, so owned strings are built only the first time
  // a combination is seen.
  const auto key = std::make_tuple(listener, message, std::string_view(resultText), rule);
  std::lock_guard lock(fLock);
  auto found = fRequests.find(key);
  if (found == fRequests.end())
    found = fRequests
                .emplace(std::make_tuple(std::string(listener), std::string(message), resultText,
                                         std::string(rule)),
                         0)
                .first;
  ++found->second;
  if (bucket < kDurationBuckets.size()) ++fDurationBuckets[bucket];
  ++fDurationCount;
  fDurationSum += seconds;
}

void TControlMetrics::CountFault(std::string_view kind) {
  std::lock_guard lock(fLock);
  auto found = fFaults.find(kind);
  if (found == fFaults.end()) found = fFaults.emplace(std::string(kind), 0).first;
  ++found->second;
}

void TControlMetrics::CountRulesReload(std::string_view outcome) {
  std::lock_guard lock(fLock);
  auto found = fReloads.find(outcome);
  if (found == fReloads.end()) found = fReloads.emplace(std::string(outcome), 0).first;
  ++found->second;
}

// Only the counters kept here are cleared; the gauges and the journal's figures are passed in
// afresh with each Render.
void TControlMetrics::Reset() {
  std::lock_guard lock(fLock);
  fRequests.clear();
  fFaults.clear();
  fReloads.clear();
  fDurationBuckets = {};
  fDurationCount = 0;
  fDurationSum = 0;
}

std::string TControlMetrics::Render(const TControlGauges& gauges, const TJournal& journal) const {
  TMetricsText text;
  {
    std::lock_guard lock(fLock);
    text.Family("requests_total", "counter",
                "Requests answered, by listener, message, result code and deciding rule.");
    for (const auto& [key, count] : fRequests) {
      const auto& [listener, message, result, rule] = key;
      text.Sample(
          "requests_total",
          {{"listener", listener}, {"message", message}, {"result", result}, {"rule", rule}},
          std::to_string(count));
    }
    text.Family("faults_total", "counter",
                "Replies sent under a fault and connections a fault ended, by kind.");
    for (const auto& [kind, count] : fFaults)
      text.Sample("faults_total", {{"kind", kind}}, std::to_string(count));
    text.Family("request_duration_seconds", "histogram",
                "Time from a complete request to its reply.");
    // Buckets are written cumulatively: each line counts every request at or below its bound, and
    // the +Inf line counts all of them, which is fDurationCount.
    std::uint64_t cumulative = 0;
    for (std::size_t at = 0; at < kDurationBuckets.size(); ++at) {
      cumulative += fDurationBuckets[at];
      const std::string bound = Number(kDurationBuckets[at]);
      text.Sample("request_duration_seconds_bucket", {{"le", bound}}, std::to_string(cumulative));
    }
    text.Sample("request_duration_seconds_bucket", {{"le", "+Inf"}},
                std::to_string(fDurationCount));
    text.Sample("request_duration_seconds_sum", {}, Number(fDurationSum));
    text.Sample("request_duration_seconds_count", {}, std::to_string(fDurationCount));
    text.Family("rules_reloads_total", "counter",
                "Reads of the rules, by outcome: good, broken, or refused when put.");
    for (const auto& [outcome, count] : fReloads)
      text.Sample("rules_reloads_total", {{"outcome", outcome}}, std::to_string(count));
  }
  text.Family("open_connections", "gauge", "Open connections, by listener.");
  for (const auto& [listener, count] : gauges.OpenConnections)
    text.Sample("open_connections", {{"listener", listener}}, std::to_string(count));
  text.Family("text_budget_used_bytes", "gauge", "Request and reply bytes held now.");
  text.Sample("text_budget_used_bytes", {}, std::to_string(gauges.TextBudgetUsed));
  text.Family("text_budget_limit_bytes", "gauge", "The most request and reply bytes held at once.");
  text.Sample("text_budget_limit_bytes", {}, std::to_string(gauges.TextBudgetLimit));
  text.Family("journal_entries", "gauge", "Exchanges the journal holds.");
  text.Sample("journal_entries", {}, std::to_string(journal.Size()));
  text.Family("journal_bytes", "gauge", "Bytes the journal's entries count against its bound.");
  text.Sample("journal_bytes", {}, std::to_string(journal.Bytes()));
  text.Family("journal_dropped_total", "counter",
              "Entries the journal's bounds dropped, oldest first.");
  text.Sample("journal_dropped_total", {}, std::to_string(journal.Dropped()));
  return text.Take();
}
