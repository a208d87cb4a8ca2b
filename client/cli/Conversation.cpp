/*
 * Sends the requests one at a time over a single TRequestSender, seeded from random_device. Each
 * request is timed, its reply printed and checked, and one TJUnitCase recorded. A transport
 * exception marks the outcome as failed, and every later request is recorded as skipped without
 * being sent. A reply that is not well-formed XML is printed as it came and recorded as an error.
 * The verbose timing line depends on three cases: faults are set, the target is TCP, or neither.
 */
#include "Conversation.h"

#include <random>
#include <thread>

#include "ClientExchanges.h"
#include "MessageEnvelope.h"
#include "ProtocolError.h"

namespace {

double Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

TConversationOutcome SendConversation(const TSendTarget& target, const TRequestFaults& faults,
                                      const std::vector<TNamedRequest>& requests,
                                      const std::optional<std::string>& expectResult,
                                      const std::vector<TExpectation>& expectations,
                                      const TConversation& run, std::ostream& out,
                                      std::ostream& errors) {
  TConversationOutcome outcome;
  TRequestSender sender(target, faults, std::random_device{}(), run.Dump);
  bool firstSent = true;
  for (const TNamedRequest& request : requests) {
    TJUnitCase test{.Name = request.Name, .ClassName = {}};
    if (outcome.TransportFailed) {
      test.Skipped = true;
      outcome.Cases.push_back(std::move(test));
      continue;
    }
    // The pause falls only between requests, so the first request goes at once and a single
    // request never waits.
    if (!firstSent && run.Pause.count() > 0) {
      std::this_thread::sleep_for(run.Pause);
      if (run.Verbose) errors << "paused " << run.Pause.count() << " ms\n";
    }
    firstSent = false;
    const auto started = std::chrono::steady_clock::now();
    // A plain framed exchange is timed from the open connection on.
    auto sent = started;
    TRequestSender::TProgress progress;
    // These hooks capture request and sent by reference and run inside Send below. With faults,
    // each written step is reported. For plain TCP, the connect moment resets sent, so the total
    // below counts from the open connection.
    if (run.Verbose && faults.Any()) {
      progress.Written = [&](const std::string& written) {
        errors << request.Name << ": " << written << "\n";
      };
    } else if (run.Verbose && target.Tcp) {
      progress.Connected = [&] {
        sent = std::chrono::steady_clock::now();
        errors << "connect " << target.Tcp->Host << ":" << target.Tcp->Port << ": "
               << Milliseconds(sent - started) << " ms\n";
      };
    }
    std::optional<std::string> reply;
    try {
      reply = sender.Send(request.Text, run.TimeoutMs, progress);
      if (run.Verbose && faults.Any()) {
        errors << request.Name << ": total "
               << Milliseconds(std::chrono::steady_clock::now() - started) << " ms\n";
      } else if (run.Verbose && target.Tcp) {
        errors << request.Name << ": total "
               << Milliseconds(std::chrono::steady_clock::now() - sent)
               << " ms (first byte not told apart: the reply is read as one frame)\n";
      } else if (run.Verbose) {
        // The window's timings line: connect, TLS, first byte and total apart.
        errors << request.Name << ": " << FormatExchangeTimings(sender.LastTimings()) << "\n";
      }
    } catch (const std::exception& error) {
      test.Error = error.what();
    }
    // Seconds counts from before the connect, whatever the target, and also covers a failed
    // exchange.
    test.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // This comes before the error checks, so a failed exchange is dumped too.
    sender.DumpLast(request.Name);
    if (!test.Error.empty()) {
      errors << "interface-send: " << request.Name << ": " << test.Error << "\n";
      outcome.TransportFailed = true;
      outcome.Cases.push_back(std::move(test));
      continue;
    }
    // A missing reply without an exception means the request was written and the connection
    // closed. The case has no error and no failures, so it passes.
    if (!reply) {
      errors << "interface-send: " << request.Name
             << ": written and closed after sending; no reply was read\n";
      outcome.Cases.push_back(std::move(test));
      continue;
    }
    // replaced counts the reply's byte sequences that were not UTF-8. Without StrictUtf8 it only
    // gives a warning here. With StrictUtf8 it becomes a failure below, but only when the reply
    // parsed as XML.
    const std::size_t replaced = sender.LastReplyReplaced();
    test.Reply = std::move(*reply);
    test.NotUtf8 = replaced;
    if (replaced > 0 && !run.StrictUtf8)
      errors << "interface-send: " << request.Name << ": " << DescribeNotUtf8Reply(replaced)
             << "\n";
    try {
      test.Failures = CheckReply(test.Reply, expectResult, expectations);
      // If CheckReply throws, the re-indenting is skipped as well, and the catch prints the reply
      // raw.
      const std::string shown = run.Raw ? test.Reply : ReindentXmlText(test.Reply);
      out << shown << (shown.empty() || shown.back() != '\n' ? "\n" : "");
    } catch (const EProtocolError& error) {
      out << test.Reply << "\n";
      test.Error = "The reply is not well-formed XML: " + std::string(error.what());
      errors << "interface-send: " << request.Name << ": " << test.Error << "\n";
      outcome.NotXml = true;
    }
    if (replaced > 0 && run.StrictUtf8 && test.Error.empty())
      test.Failures.push_back(DescribeNotUtf8Reply(replaced));
    for (const std::string& failure : test.Failures) {
      errors << "interface-send: " << request.Name << ": expectation failed: " << failure << "\n";
      outcome.ExpectationFailed = true;
    }
    outcome.Cases.push_back(std::move(test));
  }
  return outcome;
}
