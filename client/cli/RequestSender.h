#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "ExchangeDeadline.h"
#include "FramedConnection.h"
#include "HttpClient.h"
#include "PlannedFrameSender.h"
#include "RequestFaults.h"
#include "SendChecks.h"

// Follows "Connection Closed Gracefully." when the server ends the connection unanswered.
inline constexpr const char* kClosedHint =
    " The server closed the connection without a reply; the usual causes: the request is not "
    "well-formed XML or not UTF-8, the server is full (its connection cap reached: its log "
    "says \"Refused\"), or the server stopped.";
// The same after --no-etx, whose frame the server never saw end.
inline constexpr const char* kClosedUnendedHint =
    " The server closed the connection without a reply to the frame sent without its ETX "
    "(--no-etx).";

// Added to the network layer's "Connection reset by peer" when the server resets the
// connection instead of answering.
inline constexpr const char* kResetHint =
    " The server reset the connection (a TCP reset) instead of replying; the usual causes: the "
    "server is full (its connection cap reached: its log says \"Refused\"), stopped, or "
    "refused a request over its limit, and closed before it read the request; a rule's "
    "fault=\"reset\" on a test server; or a proxy or firewall between.";

// The operator's message for a failed send: the reason as the window gives it, with
// the usual causes added when the server ended the connection instead of answering.
// unended: the frame went without its ETX (--no-etx).
std::string DescribeSendFailure(const std::exception& error, bool unended);

// The message of an exchange that ran past --timeout.
std::string DeadlineMessage(int timeoutMs);

// Where interface-send sends: a framed peer, or a URL over one of the HTTP rows.
struct TSendTarget {
  std::optional<TTcpTarget> Tcp;
  std::string Url;
  THttpClientKind HttpKind = THttpClientKind::Http;
  TTlsTrust Trust;
};

// One sender of interface-send, its requests one after the other: a framed connection
// stays open between them, as in a conversation. Each Send is bounded by its own
// --timeout deadline.
class TRequestSender {
 public:
  TRequestSender(TSendTarget target, TRequestFaults faults, std::uint32_t seed);
  ~TRequestSender();
  TRequestSender(const TRequestSender&) = delete;
  TRequestSender& operator=(const TRequestSender&) = delete;

  // What was written under faults ("sent 412 bytes in 3 writes, 200 ms apart"), told
  // as soon as it is written, before any wait for the reply.
  using TWritten = std::function<void(const std::string&)>;

  // The reply, or nullopt when the sender closed after sending. Throws EProtocolError
  // with the operator's message; timeoutMs 0: no deadline.
  std::optional<std::string> Send(const std::string& text, int timeoutMs,
                                  const TWritten& written = {});
  // Byte sequences of the last reply that were not UTF-8 (each read as U+FFFD).
  std::size_t LastReplyReplaced() const;

 private:
  std::optional<std::string> SendOnce(const std::string& text, int timeoutMs,
                                      const TWritten& written);

  TSendTarget fTarget;
  TRequestFaults fFaults;
  std::mt19937 fRandom;
  std::unique_ptr<TFramedConnection> fConnection;
  std::unique_ptr<TPlannedFrameSender> fPlanned;
  std::unique_ptr<THttpClient> fHttp;
  TExchangeDeadline fDeadline;
};
