#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DumpFile.h"
#include "JUnitReport.h"
#include "RequestSender.h"

// A request of interface-send and the name its report and messages give it.
struct TNamedRequest {
  std::string Name;  // the file's name, "-" or "compose:Bill"
  std::string Text;
};

// How interface-send sends its requests one after the other.
struct TConversation {
  std::chrono::milliseconds Pause{0};  // after each reply, before the next request
  int TimeoutMs = 0;
  bool Verbose = false;     // timings, and what each fault or pause did, on the error stream
  bool Raw = false;         // replies printed as they came, not re-indented
  bool StrictUtf8 = false;  // a reply that is not UTF-8 fails as an expectation does
  TDumpFile* Dump = nullptr;
};

struct TConversationOutcome {
  std::vector<TJUnitCase> Cases{};  // one per request, in order; after a transport error skipped
  bool TransportFailed = false;
  bool NotXml = false;
  bool ExpectationFailed = false;
};

// Sends the requests in order over one sender, prints each reply on out and checks it;
// what went wrong goes to errors. After a transport error the rest are not sent.
TConversationOutcome SendConversation(const TSendTarget& target, const TRequestFaults& faults,
                                      const std::vector<TNamedRequest>& requests,
                                      const std::optional<std::string>& expectResult,
                                      const std::vector<TExpectation>& expectations,
                                      const TConversation& run, std::ostream& out,
                                      std::ostream& errors);
