#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ProtocolError.h"

// Values of PaymentState.
enum : std::int32_t {
  PaymentIdle = 0,             // no payment has started since the program started
  PaymentCancelRequested = 1,  // a cancel arrived after the last payment started
  PaymentRunning = 2,          // the last payment started and no cancel has arrived since
};

// Time as a waiting payment sees it: a monotonic clock and a sleep. Tests step it.
class TTerminalClock {
 public:
  using TTimePoint = std::chrono::steady_clock::time_point;
  using TDuration = std::chrono::steady_clock::duration;

  virtual ~TTerminalClock() = default;
  virtual TTimePoint Now() = 0;
  virtual void Sleep(TDuration span) = 0;

  // steady_clock and real sleeps; shared by every terminal that is given no clock.
  static TTerminalClock& Steady();
};

// A payment's wait that ended because its connection closed: nobody is left to
// answer, so the request gets no reply. The message is the connection's end as the
// listener words a peer's close.
class EPaymentWaitEnded : public EProtocolError {
 public:
  using EProtocolError::EProtocolError;
};

// Whether the connection that waits for a reply has gone; empty: it never goes.
using TPeerGoneTest = std::function<bool()>;

// The card-payment terminal that the server plays: one per program, shared by every
// connection. Its state and the info reply file name are only touched under
// ServerLock, one access at a time.
class TPaymentTerminal {
 public:
  // How often a waiting payment looks for a cancel (and a wait for a stop).
  static constexpr std::chrono::milliseconds kPollInterval{100};

  // How a wait ended.
  enum class TWaitEnd { Elapsed, Canceled, Stopped, PeerGone };

  explicit TPaymentTerminal(TTerminalClock& clock = TTerminalClock::Steady());

  void SetPaymentState(std::int32_t value);
  std::int32_t GetPaymentState() const;
  void SetInfoFileName(const std::string& name);
  std::string GetInfoFileName() const;

  // Edit21Change: the info reply file name for a postfix, stored and returned as the
  // caption of Label22.
  std::string UpdateInfoFileName(const std::string& postfix);

  // The card-payment step of HandleRequest: for ExternalPaymentEFTPOS,
  // ExternalPaymentEFTPOSCancel, ExternalPaymentEFTPOSInfo and
  // ExternalPaymentEFTPOSSettlement2 it runs the payment, cancel, info or settlement
  // and gives the reply file name to look up; other names give replyFileName back.
  // durationText is the text of Edit20 in milliseconds. Throws EProtocolError when it
  // is no integer, and when stopping turned true during a wait (the request then
  // gets the failure reply: the payment or settlement did not complete). Throws
  // EPaymentWaitEnded when peerGone turned true during a payment's wait.
  std::string ChooseReplyFileName(const std::string& messageName, const std::string& replyFileName,
                                  const std::string& durationText,
                                  const std::atomic<bool>* stopping,
                                  const TPeerGoneTest& peerGone = {});

  // Waits duration on the terminal's clock. Every kPollInterval it tests for a cancel
  // (when watchCancel), for stopping and for peerGone; a duration of 0 or less ends at once.
  TWaitEnd WaitFor(std::chrono::milliseconds duration, bool watchCancel,
                   const std::atomic<bool>* stopping, const TPeerGoneTest& peerGone = {}) const;

  // Whether ChooseReplyFileName waits for this message: a payment or a settlement.
  static bool Waits(std::string_view messageName);

  // How many payments are waiting right now.
  std::int32_t CountWaitingPayments() const;

  // What the terminal does right now, for the window's status line.
  struct TActivity {
    std::int32_t WaitingPayments = 0;
    std::int32_t WaitingSettlements = 0;
    std::chrono::steady_clock::time_point PaymentEnd;  // of the payment that started last
  };
  TActivity Activity() const;

 private:
  class TWaitingPayment;

  TTerminalClock* fClock;
  std::int32_t fPaymentState = PaymentIdle;
  std::int32_t fWaitingPayments = 0;
  std::int32_t fWaitingSettlements = 0;
  std::chrono::steady_clock::time_point fPaymentEnd;
  std::string fInfoFileName;
};
