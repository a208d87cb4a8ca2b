#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ExchangeBytesView.h"
#include "FramedConnection.h"
#include "HttpClient.h"
#include "PaneView.h"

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
// byte, total, bytes both ways, the HTTP status or "framed", and over TLS the version
// and suite.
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
  // The HTTP row (Button4) and the HTTPS row (Button5), each with its own client.
  std::string PostHttp(const std::string& url, const std::string& text);
  std::string PostHttps(const std::string& url, const std::string& text);
  // The remote row: a client built for this exchange and freed after it.
  std::string PostRemoteHttps(const std::string& url, const std::string& text);

  // Of the last TCP exchange or HTTP post that got its reply (an error status
  // included); nothing after one that failed before.
  std::optional<TExchangeTimings> LastTimings() const;
  // Whether exchanges from the next one on keep their bytes for LastBytes (the bytes
  // window is open, or the operator asked); off (the start) they keep none. Any
  // thread may call it.
  void SetKeepBytes(bool keep);
  // The bytes of the last TCP exchange or HTTP post, also of one that failed; null
  // before the first and after one that ran with SetKeepBytes off.
  std::shared_ptr<const TExchangeBytes> LastBytes() const;

  // Ends the running exchange, or one about to start, until ResetAbort (the window
  // is closing or hiding); the TCP connection closes.
  void Abort();
  // After the aborted exchange's thread has ended: sends work again.
  void ResetAbort();

 private:
  TTlsTrust fTrust;
  TFramedConnection fConnection;  // the TCP row's connection, open from Connect to Disconnect
  int fReadTimeoutMs = 0;
  THttpClient fHttp1;  // the HTTP row's, kept for the window's life
  THttpClient fHttp2;  // the HTTPS row's, the same
  std::mutex fRemoteLock;
  THttpClient* fRemote = nullptr;  // the remote row's client while it posts
  std::atomic<bool> fAborted = false;
  std::optional<TExchangeTimings> fLastTimings;
  std::atomic<bool> fKeepBytes = false;  // for the remote row's client, made per post
  // Asks the last exchange's transport.
  std::function<std::shared_ptr<const TExchangeBytes>()> fLastBytes;

  std::string PostTimed(THttpClient& client, const std::string& url, const std::string& text);
};

// Runs the window's sends one at a time on a thread of its own, so that the window
// stays live; what a reply pane shows of the reply is made ready there too.
class TExchangeWorker {
 public:
  explicit TExchangeWorker(TTlsTrust trust);
  // A send still running is stopped.
  ~TExchangeWorker();

  TClientExchanges& Exchanges() { return fExchanges; }
  bool Running() const { return fRunning; }

  using TSend = std::function<std::string(TClientExchanges&)>;
  // Starts send unless one runs. done(generation) is called on the worker's thread
  // at its end; the caller hands it over to its own thread and calls Collect there.
  bool Start(TSend send, bool showsReply, bool remoteRow,
             std::function<void(unsigned generation)> done);
  // Ends the send of that generation: false when it was stopped since (its done
  // came late), true and the outcome ready otherwise.
  bool Collect(unsigned generation);
  // Ends a running send at once and waits for its thread; its done is stale then.
  void Stop();

  const TExchangeOutcome& Outcome() const { return fOutcome; }
  TPaneView TakeView() { return std::move(fView); }
  // What the bytes window shows of the exchange; empty when it kept no bytes.
  TExchangeBytesView TakeBytesView() { return std::move(fBytesView); }

 private:
  TClientExchanges fExchanges;
  std::thread fThread;
  bool fRunning = false;
  unsigned fGeneration = 0;
  TExchangeOutcome fOutcome;  // written by the thread, read after it is joined
  TPaneView fView;            // the same
  TExchangeBytesView fBytesView;  // the same
};
