/*
 * Plays the card-payment terminal: ChooseReplyFileName picks a message's reply file name, first
 * waiting out the duration on the terminal's clock for a payment or settlement. The payment state,
 * info file name and waiting counts are touched only under ServerLock, and TWaitingPayment keeps a
 * count raised for one wait. A cancel works through the shared state, which every waiting payment
 * polls.
 */
#include "PaymentTerminal.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "IntegerText.h"
#include "ProtocolError.h"
#include "ServerEvent.h"
#include "ServerLock.h"

namespace {

std::chrono::milliseconds ReadDuration(const std::string& durationText) {
  auto value = ParseIntegerText(durationText);
  if (!value) throw EProtocolError("'" + durationText + "' is not a valid integer value");
  return std::chrono::milliseconds(*value);
}

class TSteadyClock : public TTerminalClock {
 public:
  TTimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(TDuration span) override { std::this_thread::sleep_for(span); }
};

// The two messages the terminal answers only after its duration.
constexpr std::string_view kPayment = "ExternalPaymentEFTPOS";
constexpr std::string_view kSettlement = "ExternalPaymentEFTPOSSettlement2";

}  // namespace

// A function-local static: built once on first use and shared by every terminal constructed with
// the default clock.
TTerminalClock& TTerminalClock::Steady() {
  static TSteadyClock clock;
  return clock;
}

// Counts a payment (or a settlement) as waiting for as long as it lives.
class TPaymentTerminal::TWaitingPayment {
 public:
  // The member pointer picks which counter to raise; only a payment also records its end time, so
  // fPaymentEnd stays that of the last started payment.
  TWaitingPayment(TPaymentTerminal& terminal, std::int32_t TPaymentTerminal::*count,
                  std::chrono::milliseconds duration)
      : fTerminal(terminal), fCount(count) {
    std::lock_guard lock(ServerLock);
    ++(fTerminal.*fCount);
    if (fCount == &TPaymentTerminal::fWaitingPayments)
      fTerminal.fPaymentEnd = std::chrono::steady_clock::now() + duration;
  }
  ~TWaitingPayment() {
    std::lock_guard lock(ServerLock);
    --(fTerminal.*fCount);
  }
  TWaitingPayment(const TWaitingPayment&) = delete;
  TWaitingPayment& operator=(const TWaitingPayment&) = delete;

 private:
  TPaymentTerminal& fTerminal;
  std::int32_t TPaymentTerminal::*fCount;
};

TPaymentTerminal::TPaymentTerminal(TTerminalClock& clock) : fClock(&clock) {}

void TPaymentTerminal::SetPaymentState(std::int32_t value) {
  std::lock_guard lock(ServerLock);
  fPaymentState = value;
}

std::int32_t TPaymentTerminal::GetPaymentState() const {
  std::lock_guard lock(ServerLock);
  return fPaymentState;
}

void TPaymentTerminal::SetInfoFileName(const std::string& name) {
  std::lock_guard lock(ServerLock);
  fInfoFileName = name;
}

std::string TPaymentTerminal::GetInfoFileName() const {
  std::lock_guard lock(ServerLock);
  return fInfoFileName;
}

std::int32_t TPaymentTerminal::CountWaitingPayments() const {
  std::lock_guard lock(ServerLock);
  return fWaitingPayments;
}

TPaymentTerminal::TActivity TPaymentTerminal::Activity() const {
  std::lock_guard lock(ServerLock);
  return {fWaitingPayments, fWaitingSettlements, fPaymentEnd};
}

// Postfix "A" gives ExternalPaymentEFTPOSInfo.Result.A.xml; an empty one gives the name without a
// postfix.
std::string TPaymentTerminal::UpdateInfoFileName(const std::string& postfix) {
  std::string name = postfix.empty() ? "ExternalPaymentEFTPOSInfo.Result.xml"
                                     : "ExternalPaymentEFTPOSInfo.Result." + postfix + ".xml";
  SetInfoFileName(name);
  return name;
}

// The checks run in a fixed order each pass: elapsed, cancel, stop, peer. So a wait of 0 returns
// Elapsed even with a cancel pending. Example: 250 ms polls at 0, 100 and 200, then sleeps 50 and
// ends Elapsed.
TPaymentTerminal::TWaitEnd TPaymentTerminal::WaitFor(std::chrono::milliseconds duration,
                                                     bool watchCancel,
                                                     const std::atomic<bool>* stopping,
                                                     const TPeerGoneTest& peerGone) const {
  const auto end = fClock->Now() + duration;
  for (;;) {
    const auto now = fClock->Now();
    if (now >= end) return TWaitEnd::Elapsed;
    // No lock is held across the sleep; ServerLock is taken briefly each poll inside
    // GetPaymentState.
    if (watchCancel && GetPaymentState() == PaymentCancelRequested) return TWaitEnd::Canceled;
    if (stopping && stopping->load()) return TWaitEnd::Stopped;
    if (peerGone && peerGone()) return TWaitEnd::PeerGone;
    // The last slice stops at the end instead of sleeping past it.
    fClock->Sleep(std::min<TTerminalClock::TDuration>(kPollInterval, end - now));
  }
}

bool TPaymentTerminal::Waits(std::string_view messageName) {
  return messageName == kPayment || messageName == kSettlement;
}

std::string TPaymentTerminal::ChooseReplyFileName(const std::string& messageName,
                                                  const std::string& replyFileName,
                                                  const std::string& durationText,
                                                  const std::atomic<bool>* stopping,
                                                  const TPeerGoneTest& peerGone) {
  if (messageName == kPayment) {
    // Setting Running here discards a cancel that arrived before this payment started.
    SetPaymentState(PaymentRunning);
    const std::chrono::milliseconds duration = ReadDuration(durationText);
    // The lambda scopes the counter to the wait alone, so the waiting count drops before a reply
    // name is chosen or an exception leaves.
    const TWaitEnd end = [&] {
      TWaitingPayment waiting(*this, &TPaymentTerminal::fWaitingPayments, duration);
      return WaitFor(duration, true, stopping, peerGone);
    }();
    switch (end) {
      case TWaitEnd::Elapsed:
        return messageName + ".Result.OK.xml";
      case TWaitEnd::Canceled:
        return messageName + ".Result.Canceled.xml";
      case TWaitEnd::PeerGone:
        throw EPaymentWaitEnded(std::string(kPeerClosedGracefully));
      // Stopped leaves the switch and reaches the throw below.
      case TWaitEnd::Stopped:
        break;
    }
    throw EProtocolError("The payment was cut short: the listener stopped");
  }
  if (messageName == "ExternalPaymentEFTPOSCancel") {
    // Every payment waiting at that moment sees this at its next poll, up to kPollInterval later;
    // the cancel itself answers with the given file.
    SetPaymentState(PaymentCancelRequested);
    return replyFileName;
  }
  if (messageName == "ExternalPaymentEFTPOSInfo") return GetInfoFileName();
  // A settlement ignores cancels and peerGone: only its duration or a stop ends it, and a stop
  // throws.
  if (messageName == kSettlement) {
    const std::chrono::milliseconds duration = ReadDuration(durationText);
    TWaitingPayment waiting(*this, &TPaymentTerminal::fWaitingSettlements, duration);
    if (WaitFor(duration, false, stopping) == TWaitEnd::Stopped)
      throw EProtocolError("The settlement was cut short: the listener stopped");
    return replyFileName;
  }
  return replyFileName;
}
