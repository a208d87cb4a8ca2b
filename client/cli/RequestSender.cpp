/*
 * Sends interface-send's requests under faults, one after another, through a framed connection
 * kept open between sends or through an HTTP client. The constructor builds one of the two,
 * according to the target. Send wraps SendOnce. It clears fTimedOut, lets SendOnce arm the shared
 * deadline whose callback aborts the active transport, and disarms it on every path. Along the way
 * it turns time-outs, HTTP status errors and closed or reset connections into EProtocolError
 * messages. DumpLast afterwards reads the last exchange's kept bytes and uses fTimedOut to mark a
 * reply cut by the deadline.
 */
#include "RequestSender.h"

#include <boost/asio/error.hpp>

#include "IoRunner.h"
#include "TransportMessages.h"

std::string DeadlineMessage(int timeoutMs) {
  return "No complete reply within the --timeout of " + std::to_string(timeoutMs) +
         " ms (connect, TLS handshake, request and reply).";
}

// Exactly one of fConnection and fHttp is created, chosen by whether the target has a Tcp part;
// the accessors below pick whichever exists. Bytes are kept only when a dump was given. For HTTP,
// the faults are handed to the client here, because it applies them inside PostText.
TRequestSender::TRequestSender(TSendTarget target, TRequestFaults faults, std::uint32_t seed,
                               TDumpFile* dump)
    : fTarget(std::move(target)), fFaults(std::move(faults)), fRandom(seed), fDump(dump) {
  if (fTarget.Tcp) {
    fConnection = std::make_unique<TFramedConnection>();
    fConnection->SetKeepBytes(fDump != nullptr);
  } else {
    fHttp = std::make_unique<THttpClient>(fTarget.HttpKind, fTarget.Trust);
    fHttp->SetKeepBytes(fDump != nullptr);
    fHttp->SetBodyFault(fFaults.Bytes);
    fHttp->SetCloseAfterSend(fFaults.CloseAfterSend);
  }
}

TRequestSender::~TRequestSender() = default;

std::optional<std::string> TRequestSender::SendOnce(const std::string& text, int timeoutMs,
                                                    const TProgress& progress) {
  const std::chrono::milliseconds timeout(timeoutMs);
  if (fHttp) {
    fHttp->ResetAbort();
    fDeadline.Arm(timeout, [this] { fHttp->Abort(); });
    std::string body = fHttp->PostText(fTarget.Url, text);
    // The HTTP client reads the reply within the same call, so this comes after it.
    if (fFaults.Any() && progress.Written)
      progress.Written(DescribeSending(
          fFaults.Bytes ? PlanPieces(text, *fFaults.Bytes) : TWirePlan{.Writes = {{.Bytes = text}}},
          fFaults, true));
    // The body PostText returned is dropped, so a close-after-send exchange reports no reply.
    if (fFaults.CloseAfterSend) return std::nullopt;
    return body;
  }
  fConnection->ResetAbort();
  fDeadline.Arm(timeout, [this] { fConnection->Abort(); });
  // The framed connection persists across Sends. It connects, and Connected is reported, only when
  // it is not already connected.
  if (!fConnection->Connected()) {
    fConnection->Connect(fTarget.Tcp->Host, fTarget.Tcp->Port);
    if (progress.Connected) progress.Connected();
  }
  // The deadline bounds the whole exchange; no wait of its own is cut shorter.
  if (!fFaults.Any()) return fConnection->ExchangeFramed(text, 0);
  // The planner draws from fRandom, seeded once in the constructor, so successive requests
  // continue one random sequence.
  const TWirePlan plan = PlanFrame(text, fFaults.Bytes ? &*fFaults.Bytes : nullptr, fRandom);
  fConnection->WritePlan(plan);
  // Reported before ReadReply, so -v shows what was written even when the wait for a reply then
  // times out.
  if (progress.Written) progress.Written(DescribeSending(plan, fFaults, false));
  if (fFaults.CloseAfterSend) {
    // Closed without reading anything; a later Send goes through the Connected check above again.
    fConnection->Disconnect();
    return std::nullopt;
  }
  return fConnection->ReadReply(0);
}

std::size_t TRequestSender::LastReplyReplaced() const {
  // Only one transport exists (see the constructor), so when fConnection is null, fHttp is not.
  return fConnection ? fConnection->LastReplyReplaced() : fHttp->LastReplyReplaced();
}

TExchangeTimings TRequestSender::LastTimings() const {
  return fConnection ? fConnection->LastTimings() : fHttp->LastTimings();
}

void TRequestSender::DumpLast(const std::string& name) {
  if (!fDump) return;
  const std::shared_ptr<const TExchangeBytes> kept =
      fConnection ? fConnection->LastBytes() : fHttp->LastBytes();
  // With no kept bytes, an empty exchange is written, so the dump still gets an entry under this
  // name.
  TExchangeBytes bytes = kept ? *kept : TExchangeBytes{};
  // The deadline ended the exchange by closing it: the time-out cut the reply.
  if (fTimedOut) bytes.Received.End = TReadEnd::TimedOut;
  fDump->Write(name, bytes);
}

std::string DescribeSendFailure(const std::exception& error, bool unended) {
  // A reset becomes the network layer's connection-reset text plus kResetHint. A graceful close is
  // recognised by its exact message and gets the hint that fits whether the frame had its ETX. Any
  // other error passes through unchanged, which Send detects by comparing texts.
  if (dynamic_cast<const EPeerReset*>(&error))
    return FormatSocketError(boost::asio::error::connection_reset) + kResetHint;
  if (std::string_view(error.what()) == kClosedGracefully)
    // A frame sent without its ETX never ends: the usual causes do not apply.
    return std::string(kClosedGracefully) + (unended ? kClosedUnendedHint : kClosedHint);
  return error.what();
}

std::optional<std::string> TRequestSender::Send(const std::string& text, int timeoutMs,
                                                const TProgress& progress) {
  // Cleared first, so DumpLast after a failure that was not a time-out does not mark the reply as
  // cut.
  fTimedOut = false;
  try {
    std::optional<std::string> reply = SendOnce(text, timeoutMs, progress);
    fDeadline.Disarm();
    return reply;
  } catch (const EHttpStatusError& error) {
    // A status error is not treated as a time-out; the deadline is disarmed without looking at its
    // result. The server's body, if any, is appended after ": ".
    fDeadline.Disarm();
    throw EProtocolError(std::string(error.what()) +
                         (error.Body().empty() ? "" : ": " + error.Body()));
  } catch (const std::exception& error) {
    // Disarm's result is taken as whether the deadline fired and aborted the exchange. In that
    // case the time-out message replaces whatever error the abort caused.
    fTimedOut = fDeadline.Disarm();
    if (fTimedOut) throw EProtocolError(DeadlineMessage(timeoutMs));
    const bool unended = fFaults.Bytes && fFaults.Bytes->Kind == TFaultKind::NoEtx;
    const std::string message = DescribeSendFailure(error, unended);
    // Only a reworded message is rethrown as EProtocolError; otherwise the original exception goes
    // up unchanged, with its own type.
    if (message != error.what()) throw EProtocolError(message);
    throw;
  }
}
