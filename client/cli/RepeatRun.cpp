/*
 * Sends one request Count times over Concurrency threads, each with its own TRequestSender and
 * seed. Each thread writes only the case, latency and answered slot of its own indexes, so those
 * need no lock. The error stream, the shared flags and counters, and the kept reply go under one
 * mutex. After the threads join, errors and answered latencies are gathered in request order and
 * summarized.
 */
#include "RepeatRun.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>

#include "ProtocolError.h"

namespace {

// Past this many, errors are counted but no longer written one by one.
constexpr std::size_t kErrorsShown = 20;

}  // namespace

TRepeatOutcome RunRepeated(const TSendTarget& target, const TRequestFaults& faults,
                           const std::string& name, const std::string& text,
                           const std::optional<std::string>& expectResult,
                           const std::vector<TExpectation>& expectations, const TRepeatRun& run,
                           std::ostream& errors) {
  // A Count below 1 still sends once. senders never exceeds the requests: Count 3 with Concurrency
  // 8 gives 3 threads.
  const int count = std::max(run.Count, 1);
  const int senders = std::clamp(run.Concurrency, 1, count);
  TRepeatOutcome outcome{.Senders = senders};
  outcome.Cases.resize(count);
  std::vector<TLatencyFigures::TDuration> latencies(count);
  // Not vector<bool>: its elements share bytes, and senders write them at once.
  std::vector<char> answered(count, 0);
  std::mutex lock;
  // shown keeps counting past the limit, so shown - kErrorsShown is the number of errors left
  // unwritten.
  std::size_t shown = 0;
  int lastReplied = -1;
  std::string lastReply;
  auto report = [&](const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    if (shown++ < kErrorsShown) errors << "interface-send: " << line << "\n";
  };
  // The senders share one seed, offset by their sender number, so each sender draws its own random
  // faults.
  const std::uint32_t seed = std::random_device{}();

  auto serve = [&](int sender) {
    TRequestSender requestSender(target, faults, seed + static_cast<std::uint32_t>(sender),
                                 run.Dump);
    for (int index = sender; index < count; index += senders) {
      // A sender does not pause before its first request.
      if (index != sender && run.Pause.count() > 0) std::this_thread::sleep_for(run.Pause);
      TJUnitCase& test = outcome.Cases[index];
      test.Name = name + " #" + std::to_string(index + 1);
      const auto started = std::chrono::steady_clock::now();
      std::optional<std::string> reply;
      std::string written;
      try {
        // Only the last written step is kept, with "; " after it, for the verbose line.
        reply = requestSender.Send(text, run.TimeoutMs, {.Written = [&](const std::string& done) {
                                     written = done + "; ";
                                   }});
      } catch (const std::exception& error) {
        test.Error = ShortenReportText(error.what());
      }
      const auto took = std::chrono::steady_clock::now() - started;
      test.Seconds = std::chrono::duration<double>(took).count();
      requestSender.DumpLast(test.Name);
      if (run.Verbose) {
        std::lock_guard<std::mutex> guard(lock);
        errors << test.Name << ": " << written << "total "
               << std::chrono::duration<double, std::milli>(took).count() << " ms\n";
      }
      // A transport error leaves the request unanswered and without a latency. The thread goes on
      // to its next index.
      if (!test.Error.empty()) {
        report(test.Name + ": " + test.Error);
        std::lock_guard<std::mutex> guard(lock);
        outcome.TransportFailed = true;
        continue;
      }
      // The latency counts even when there is no reply, when the request was written and the
      // connection closed.
      latencies[index] = took;
      answered[index] = 1;
      if (!reply) continue;
      test.NotUtf8 = requestSender.LastReplyReplaced();
      bool notXml = false;
      try {
        test.Failures = CheckReply(*reply, expectResult, expectations);
      } catch (const EProtocolError& error) {
        test.Error =
            ShortenReportText("The reply is not well-formed XML: " + std::string(error.what()));
        report(test.Name + ": " + test.Error);
        notXml = true;
      }
      if (!notXml && run.StrictUtf8 && test.NotUtf8 > 0)
        test.Failures.push_back(DescribeNotUtf8Reply(test.NotUtf8));
      for (std::string& failure : test.Failures) {
        failure = ShortenReportText(std::move(failure));
        report(test.Name + ": expectation failed: " + failure);
      }
      std::lock_guard<std::mutex> guard(lock);
      outcome.NotXml = outcome.NotXml || notXml;
      outcome.ExpectationFailed = outcome.ExpectationFailed || !test.Failures.empty();
      if (test.NotUtf8 > 0) ++outcome.NotUtf8;
      // Only the reply of the highest-numbered request is kept. The index is compared rather than
      // the finish time, because the threads end in any order.
      if (index > lastReplied) {
        lastReplied = index;
        lastReply = std::move(*reply);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) threads.emplace_back(serve, sender);
  for (std::thread& thread : threads) thread.join();
  if (lastReplied >= 0) outcome.Cases[lastReplied].Reply = std::move(lastReply);

  std::vector<TLatencyFigures::TDuration> taken;
  for (int index = 0; index < count; ++index) {
    const TJUnitCase& test = outcome.Cases[index];
    // A case with both an error and failures still counts as one error.
    if (!test.Error.empty() || !test.Failures.empty()) ++outcome.Errors;
    if (answered[index]) taken.push_back(latencies[index]);
  }
  if (shown > kErrorsShown)
    errors << "interface-send: " << (shown - kErrorsShown) << " more errors not shown\n";
  if (outcome.NotUtf8 > 0)
    errors << "interface-send: " << name << ": " << outcome.NotUtf8 << " of " << count
           << (count == 1 ? " reply is" : " replies are")
           << " not UTF-8 (their bytes that are not read as U+FFFD)\n";
  // Only the answered latencies are summarized, so transport errors do not skew the percentiles.
  outcome.Figures = SummarizeLatencies(std::move(taken));
  return outcome;
}
