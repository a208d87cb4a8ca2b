#include "RequestSender.h"

#include <boost/asio/error.hpp>

#include "IoRunner.h"
#include "TransportMessages.h"

std::string DeadlineMessage(int timeoutMs) {
  return "No complete reply within the --timeout of " + std::to_string(timeoutMs) +
         " ms (connect, TLS handshake, request and reply).";
}

TRequestSender::TRequestSender(TSendTarget target, TRequestFaults faults, std::uint32_t seed)
    : fTarget(std::move(target)), fFaults(std::move(faults)), fRandom(seed) {
  if (!fTarget.Tcp) {
    fHttp = std::make_unique<THttpClient>(fTarget.HttpKind, fTarget.Trust);
    fHttp->SetBodyFault(fFaults.Bytes);
    fHttp->SetCloseAfterSend(fFaults.CloseAfterSend);
  } else if (fFaults.Any()) {
    fPlanned = std::make_unique<TPlannedFrameSender>();
  } else {
    fConnection = std::make_unique<TFramedConnection>();
  }
}

TRequestSender::~TRequestSender() = default;

std::optional<std::string> TRequestSender::SendOnce(const std::string& text, int timeoutMs,
                                                    const TWritten& written) {
  const std::chrono::milliseconds timeout(timeoutMs);
  std::optional<std::string> reply;
  if (fConnection) {
    fConnection->ResetAbort();
    fDeadline.Arm(timeout, [this] { fConnection->Abort(); });
    if (!fConnection->Connected()) fConnection->Connect(fTarget.Tcp->Host, fTarget.Tcp->Port);
    reply = fConnection->ExchangeFramed(text, 0);
  } else if (fPlanned) {
    fPlanned->ResetAbort();
    fDeadline.Arm(timeout, [this] { fPlanned->Abort(); });
    if (!fPlanned->Connected()) fPlanned->Connect(fTarget.Tcp->Host, fTarget.Tcp->Port);
    const TWirePlan plan = PlanFrame(text, fFaults.Bytes ? &*fFaults.Bytes : nullptr, fRandom);
    fPlanned->Write(plan);
    if (written) written(DescribeSending(plan, fFaults, false));
    if (fFaults.CloseAfterSend) {
      fPlanned->Close();
    } else {
      reply = fPlanned->ReadReply();
    }
  } else {
    fHttp->ResetAbort();
    fDeadline.Arm(timeout, [this] { fHttp->Abort(); });
    std::string body = fHttp->PostText(fTarget.Url, text);
    if (!fFaults.CloseAfterSend) reply = std::move(body);
    // The HTTP client reads the reply within the same call, so this comes after it.
    if (fFaults.Any() && written)
      written(DescribeSending(
          fFaults.Bytes ? PlanBody(text, *fFaults.Bytes) : TWirePlan{.Writes = {{.Bytes = text}}},
          fFaults, true));
  }
  return reply;
}

std::size_t TRequestSender::LastReplyReplaced() const {
  if (fConnection) return fConnection->LastReplyReplaced();
  if (fPlanned) return fPlanned->LastReplyReplaced();
  return fHttp->LastReplyReplaced();
}

std::string DescribeSendFailure(const std::exception& error, bool unended) {
  if (dynamic_cast<const EPeerReset*>(&error))
    return FormatSocketError(boost::asio::error::connection_reset) + kResetHint;
  if (std::string_view(error.what()) == kClosedGracefully)
    // A frame sent without its ETX never ends: the usual causes do not apply.
    return std::string(kClosedGracefully) + (unended ? kClosedUnendedHint : kClosedHint);
  return error.what();
}

std::optional<std::string> TRequestSender::Send(const std::string& text, int timeoutMs,
                                                const TWritten& written) {
  try {
    std::optional<std::string> reply = SendOnce(text, timeoutMs, written);
    fDeadline.Disarm();
    return reply;
  } catch (const EHttpStatusError& error) {
    fDeadline.Disarm();
    throw EProtocolError(std::string(error.what()) +
                         (error.Body().empty() ? "" : ": " + error.Body()));
  } catch (const std::exception& error) {
    if (fDeadline.Disarm()) throw EProtocolError(DeadlineMessage(timeoutMs));
    const bool unended = fFaults.Bytes && fFaults.Bytes->Kind == TFaultKind::NoEtx;
    const std::string message = DescribeSendFailure(error, unended);
    if (message != error.what()) throw EProtocolError(message);
    throw;
  }
}
