/*
 * Turns interface-send's fault options into one TRequestFaults, refuses faults the chosen
 * transport cannot carry, and words what a faulty send did for -v. ReadRequestFaults runs first,
 * on the raw option texts. CheckFaultsFit then checks its result against the transport.
 * DescribeSending builds the verbose line from the write plan a sender used, together with the
 * same faults.
 */
#include "RequestFaults.h"

#include <stdexcept>

namespace {

// Rebuilds the "word:value" form that ParseFault reads, so --split 3:200 is parsed as
// "split:3:200". An EFaultName is rethrown as std::invalid_argument prefixed with the option and
// its value, so main's usage path says which option was wrong.
TFault ReadFaultOption(const std::string& option, const std::string& word,
                       const std::string& value) {
  try {
    return ParseFault(word + ":" + value);
  } catch (const EFaultName& error) {
    throw std::invalid_argument(option + " \"" + value + "\": " + error.what());
  }
}

}  // namespace

TRequestFaults ReadRequestFaults(const std::string& split, const std::string& drip, bool noEtx,
                                 bool garbage, bool closeAfterSend) {
  // Booleans and negated emptiness each count as 0 or 1, so given is how many byte faults were
  // asked for. For example, --split 3:200 with --no-etx gives 2 and is refused. CloseAfterSend is
  // not counted because it combines with any of them.
  const int given = !split.empty() + !drip.empty() + noEtx + garbage;
  if (given > 1)
    throw std::invalid_argument("--split, --drip, --no-etx and --garbage: one of them at a time");
  TRequestFaults faults{.CloseAfterSend = closeAfterSend};
  // After the check above, at most one of these four assignments runs, so Bytes stays empty when
  // none was given.
  if (!split.empty()) faults.Bytes = ReadFaultOption("--split", "split", split);
  if (!drip.empty()) faults.Bytes = ReadFaultOption("--drip", "drip", drip);
  if (noEtx) faults.Bytes = TFault{.Kind = TFaultKind::NoEtx};
  if (garbage) faults.Bytes = TFault{.Kind = TFaultKind::Garbage};
  return faults;
}

void CheckFaultsFit(const TRequestFaults& faults, bool framed) {
  // Framed TCP carries every fault, and with no byte fault there is nothing to refuse. Only NoEtx
  // and Garbage act on the frame itself, and HTTP has no frame.
  if (framed || !faults.Bytes) return;
  if (faults.Bytes->Kind == TFaultKind::NoEtx || faults.Bytes->Kind == TFaultKind::Garbage)
    throw std::invalid_argument("--" + faults.Bytes->Name() +
                                " works on framed TCP (tcp://) only; over http:// and https:// "
                                "--split and --drip cut the request body");
}

// Starts from the plan's own description. For HTTP with no byte fault, it replaces that with a
// plain body byte count. Otherwise it inserts " body" before the first " byte", so "412 bytes in 3
// writes" becomes "412 body bytes in 3 writes". The drip size and the pause are appended only when
// the plan made more than one write.
std::string DescribeSending(const TWirePlan& plan, const TRequestFaults& faults, bool httpHeader) {
  std::string text = httpHeader ? "sent the header, then " : "sent ";
  text += plan.Describe();
  if (httpHeader && !faults.Bytes) {
    text = "sent the header and " + std::to_string(plan.ByteCount()) + " body bytes";
  } else if (httpHeader) {
    const std::size_t at = text.find(" byte");
    if (at != std::string::npos) text.insert(at, " body");
  }
  if (faults.Bytes) {
    const TFault& fault = *faults.Bytes;
    if (fault.Kind == TFaultKind::Drip && plan.Writes.size() > 1)
      text +=
          " of at most " + std::to_string(fault.Bytes) + (fault.Bytes == 1 ? " byte" : " bytes");
    if ((fault.Kind == TFaultKind::Split || fault.Kind == TFaultKind::Drip) &&
        plan.Writes.size() > 1)
      text += ", " + std::to_string(fault.Pause.count()) + " ms apart";
    if (fault.Kind == TFaultKind::NoEtx) text += ", no ETX";
    if (fault.Kind == TFaultKind::Garbage)
      text += ", " + std::to_string(kGarbageBytes) + " garbage bytes before the STX";
  }
  if (faults.CloseAfterSend) text += "; closed without reading a reply";
  return text;
}
