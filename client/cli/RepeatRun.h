#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DumpFile.h"
#include "JUnitReport.h"
#include "LatencyFigures.h"
#include "RequestSender.h"

// --repeat N --concurrency C: the same request N times over C senders at once.
struct TRepeatRun {
  int Count = 1;
  int Concurrency = 1;
  std::chrono::milliseconds Pause{0};  // between two requests of one sender
  int TimeoutMs = 0;
  bool Verbose = false;  // one line per request on the error stream
  bool StrictUtf8 = false;  // a reply that is not UTF-8 fails as an expectation does
  TDumpFile* Dump = nullptr;  // every exchange, in the order they end
};

// What the report needs and no more, so that memory does not grow with the count times
// the reply: the figures of every request, its error and failures shortened as the report
// shows them, and only the reply of the last request answered.
struct TRepeatOutcome {
  std::vector<TJUnitCase> Cases{};  // one per request, in the order of their numbers
  int Senders = 0;                  // the concurrency, never more than the requests
  std::size_t Errors = 0;           // requests with an error or a failed expectation
  bool TransportFailed = false;
  bool NotXml = false;
  bool ExpectationFailed = false;
  std::size_t NotUtf8 = 0;    // replies that were not UTF-8
  TLatencyFigures Figures{};  // of the requests that were answered (or written, when closed after)
};

// Sender k (from 0) sends requests k, k + C, k + 2C, ... over its own connection, so
// every sender has one whenever N is at least C. A transport error does not stop the
// run: the sender connects again for its next request. Errors go to errors as they
// happen, the first ones in full.
TRepeatOutcome RunRepeated(const TSendTarget& target, const TRequestFaults& faults,
                           const std::string& name, const std::string& text,
                           const std::optional<std::string>& expectResult,
                           const std::vector<TExpectation>& expectations, const TRepeatRun& run,
                           std::ostream& errors);
