#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FramedConnection.h"
#include "HttpClient.h"

// How one send ended: the text for the reply pane, or the messages for the operator.
struct TExchangeOutcome {
  bool Succeeded = false;
  std::string Reply;
  std::vector<std::string> Messages;
};

// Runs one send and turns its error into the operator's messages; on the remote
// row an HTTP error status gives the two messages "Server Error: " and "Message: ".
TExchangeOutcome RunExchange(const std::function<std::string()>& send, bool remoteRow = false);

// The status line after an exchange: connect, TLS handshake (TLS only), first reply
// byte, total, bytes both ways and the HTTP status or "framed".
std::string FormatExchangeTimings(const TExchangeTimings& timings);

// The window's four ways of sending, free of widgets. Each call blocks until its
// exchange ends; one call at a time, Abort from any thread.
class TClientExchanges {
 public:
  explicit TClientExchanges(TTlsTrust trust);

  // Connect: closes an open connection first, then reads the fields and opens it.
  void Connect(const std::string& host, const std::string& portText,
               const std::string& timeoutText);
  void Disconnect();
  bool Connected() const;

  // The TCP row: one framed exchange, the reply re-indented when reindent is set.
  std::string ExchangeTcp(const std::string& text, bool reindent);
  // The HTTP row (IdHTTP1) and the HTTPS row (IdHTTP2).
  std::string PostHttp(const std::string& url, const std::string& text);
  std::string PostHttps(const std::string& url, const std::string& text);
  // The remote row: a client built for this exchange and freed after it.
  std::string PostRemoteHttps(const std::string& url, const std::string& text);

  // Of the last TCP exchange or HTTP post that got its reply (an error status
  // included); nothing after one that failed before.
  std::optional<TExchangeTimings> LastTimings() const;

  // Ends the running exchange, or one about to start, until ResetAbort (the window
  // is closing or hiding); the TCP connection closes.
  void Abort();
  // After the aborted exchange's thread has ended: sends work again.
  void ResetAbort();

 private:
  TTlsTrust fTrust;
  TFramedConnection fConnection;  // IdTCPClient1
  int fReadTimeoutMs = 0;
  THttpClient fHttp1;  // IdHTTP1
  THttpClient fHttp2;  // IdHTTP2
  std::mutex fRemoteLock;
  THttpClient* fRemote = nullptr;  // the remote row's client while it posts
  std::atomic<bool> fAborted = false;
  std::optional<TExchangeTimings> fLastTimings;

  std::string PostTimed(THttpClient& client, const std::string& url, const std::string& text);
};
