#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "FaultPlan.h"

// How interface-send breaks each request on purpose, as an integrator's server must
// survive: --split, --drip, --no-etx, --garbage (the bytes, one of them) and
// --close-after-send.
struct TRequestFaults {
  std::optional<TFault> Bytes{};  // Split, Drip, NoEtx or Garbage
  bool CloseAfterSend = false;

  bool Any() const { return Bytes.has_value() || CloseAfterSend; }
};

// The options as given (empty text, false: not given); throws std::invalid_argument
// naming the option that is wrong.
TRequestFaults ReadRequestFaults(const std::string& split, const std::string& drip, bool noEtx,
                                 bool garbage, bool closeAfterSend);

// Refuses the faults a transport cannot carry: over HTTP and HTTPS only split and
// drip (of the body) and close-after-send have a meaning.
void CheckFaultsFit(const TRequestFaults& faults, bool framed);

// What a sender did, for -v: "sent 412 bytes in 3 writes, 200 ms apart";
// httpHeader: the plan is a body that followed its header.
std::string DescribeSending(const TWirePlan& plan, const TRequestFaults& faults, bool httpHeader);
