#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "DumpFile.h"
#include "ExchangeDeadline.h"
#include "FramedConnection.h"
#include "HttpClient.h"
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

// The one sender of interface-send, its requests one after the other: a framed
// connection stays open between them, as in a conversation. Each Send is bounded by
// its own --timeout deadline; faults break each request as they say.
class TRequestSender {
 public:
  // dump: where DumpLast writes the exchanges; nullptr for none.
  TRequestSender(TSendTarget target, TRequestFaults faults, std::uint32_t seed,
                 TDumpFile* dump = nullptr);
  ~TRequestSender();
  TRequestSender(const TRequestSender&) = delete;
  TRequestSender& operator=(const TRequestSender&) = delete;

  // What a Send tells while it runs, for -v; each may be empty.
  struct TProgress {
    // A framed connection was opened.
    std::function<void()> Connected{};
    // What was written under faults ("sent 412 bytes in 3 writes, 200 ms apart"),
    // told as soon as it is written, before any wait for the reply.
    std::function<void(const std::string&)> Written{};
  };

  // The reply, or nullopt when the sender closed after sending. Throws EProtocolError
  // with the operator's message; timeoutMs 0: no deadline.
  std::optional<std::string> Send(const std::string& text, int timeoutMs,
                                  const TProgress& progress);
  // Byte sequences of the last reply that were not UTF-8 (each read as U+FFFD).
  std::size_t LastReplyReplaced() const;
  // The connect, TLS, first byte and total of the last HTTP exchange.
  TExchangeTimings LastTimings() const;
  // Writes the last exchange's bytes, also of one that failed, to the dump, if any.
  void DumpLast(const std::string& name);

 private:
  std::optional<std::string> SendOnce(const std::string& text, int timeoutMs,
                                      const TProgress& progress);

  TSendTarget fTarget;
  TRequestFaults fFaults;
  std::mt19937 fRandom;
  TDumpFile* fDump;
  std::unique_ptr<TFramedConnection> fConnection;
  std::unique_ptr<THttpClient> fHttp;
  TExchangeDeadline fDeadline;
  bool fTimedOut = false;  // the deadline ended the last exchange
};
