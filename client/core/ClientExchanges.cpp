/*
 * Carries out the window's sends and reports how they ended. RunExchange turns a send's exception
 * into the operator's messages. TClientExchanges routes each row to its transport: the framed TCP
 * connection, two long-lived HTTP clients, or a remote client made per call. It records timings
 * and points fLastBytes at whichever transport ran last. TExchangeWorker runs one send at a time
 * on its own thread and prepares the pane and bytes views there. Abort may come from another
 * thread, and ResetAbort belongs after the aborted thread is joined, as Stop does it.
 */
#include "ClientExchanges.h"

#include <climits>
#include <cstdio>
#include <exception>

#include "ClientPrepare.h"
#include "IntegerText.h"
#include "MessageEnvelope.h"

// On the remote row an error status gives two messages, the server's body and the error text; on
// other rows, and for any other std::exception, it gives one. On failure Succeeded stays false and
// Reply stays empty.
TExchangeOutcome RunExchange(const std::function<std::string()>& send, bool remoteRow) {
  TExchangeOutcome outcome;
  try {
    outcome.Reply = send();
    outcome.Succeeded = true;
  } catch (const EHttpStatusError& error) {
    if (remoteRow) {
      outcome.Messages = {"Server Error: " + error.Body(), std::string("Message: ") + error.what()};
    } else {
      outcome.Messages = {error.what()};
    }
  } catch (const std::exception& error) {
    outcome.Messages = {error.what()};
  }
  return outcome;
}

namespace {

// Two decimals of milliseconds, e.g. a duration of 1234567 ns gives "1.23 ms".
std::string Milliseconds(TExchangeTimings::TDuration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms",
                std::chrono::duration<double, std::milli>(duration).count());
  return text;
}

}  // namespace

// The parts come in a fixed order, and the TLS handshake appears only when Tls is set. An
// HttpStatus of 0 marks a framed TCP exchange, e.g. "..., received 14 bytes, framed". The session
// text is added only when it is not empty.
std::string FormatExchangeTimings(const TExchangeTimings& timings) {
  std::string line = "connect " + Milliseconds(timings.Connect);
  if (timings.Tls) line += ", TLS handshake " + Milliseconds(timings.TlsHandshake);
  line += ", first reply byte " + Milliseconds(timings.FirstByte);
  line += ", total " + Milliseconds(timings.Total);
  line += ", sent " + std::to_string(timings.BytesSent) + " bytes";
  line += ", received " + std::to_string(timings.BytesReceived) + " bytes, ";
  line += timings.HttpStatus == 0 ? std::string("framed")
                                  : "HTTP " + std::to_string(timings.HttpStatus);
  if (!timings.TlsSession.empty()) line += ", " + timings.TlsSession;
  return line;
}

// fTrust is declared before fHttp1 and fHttp2, so it is already set when both clients are built
// from it.
TClientExchanges::TClientExchanges(TTlsTrust trust)
    : fTrust(std::move(trust)),
      fHttp1(THttpClientKind::Http, fTrust),
      fHttp2(THttpClientKind::Https, fTrust) {}

// The timeout is stored only after Connect returns, so a connect that throws leaves the earlier
// timeout in place.
void TClientExchanges::Connect(const std::string& host, const std::string& portText,
                               const std::string& timeoutText) {
  if (fConnection.Connected()) fConnection.Disconnect();
  const int port = StrToInt(portText);
  const int timeoutMs = StrToInt(timeoutText);
  fConnection.Connect(host, port);
  fReadTimeoutMs = timeoutMs;
}

void TClientExchanges::Disconnect() {
  if (fConnection.Connected()) fConnection.Disconnect();
}

bool TClientExchanges::Connected() const {
  return fConnection.Connected();
}

namespace {

// When the exchange ends, however it ends, points the window's question for the last
// bytes at this transport, which keeps them until its next exchange.
template <class TTransport>
struct TRememberBytes {
  const TTransport& Transport;
  std::function<std::shared_ptr<const TExchangeBytes>()>& Into;
  // The destructor runs on return and on throw alike, so LastBytes also answers for a failed
  // exchange. The lambda captures the transport by reference, which holds for fConnection, fHttp1
  // and fHttp2 because they live as long as this object.
  ~TRememberBytes() {
    Into = [&transport = Transport] { return transport.LastBytes(); };
  }
};

}  // namespace

// Timings are cleared first, so an exchange that throws before any reply leaves LastTimings empty
// while its bytes are still remembered.
std::string TClientExchanges::ExchangeTcp(const std::string& text, bool reindent) {
  fLastTimings.reset();
  TRememberBytes<TFramedConnection> rememberBytes{fConnection, fLastBytes};
  const std::string reply = fConnection.ExchangeFramed(text, fReadTimeoutMs);
  fLastTimings = fConnection.LastTimings();
  return reindent ? ReindentXmlText(reply) : reply;
}

std::string TClientExchanges::PostTimed(THttpClient& client, const std::string& url,
                                        const std::string& text) {
  fLastTimings.reset();
  TRememberBytes<THttpClient> rememberBytes{client, fLastBytes};
  try {
    std::string reply = client.PostText(url, text);
    fLastTimings = client.LastTimings();
    return reply;
  } catch (const EHttpStatusError&) {
    fLastTimings = client.LastTimings();
    throw;
  }
}

std::string TClientExchanges::PostHttp(const std::string& url, const std::string& text) {
  return PostTimed(fHttp1, url, text);
}

std::string TClientExchanges::PostHttps(const std::string& url, const std::string& text) {
  return PostTimed(fHttp2, url, text);
}

std::optional<TExchangeTimings> TClientExchanges::LastTimings() const {
  return fLastTimings;
}

// fKeepBytes is kept for the remote row, whose client exists only while PostRemoteHttps runs.
void TClientExchanges::SetKeepBytes(bool keep) {
  fKeepBytes = keep;
  fConnection.SetKeepBytes(keep);
  fHttp1.SetKeepBytes(keep);
  fHttp2.SetKeepBytes(keep);
}

std::shared_ptr<const TExchangeBytes> TClientExchanges::LastBytes() const {
  // Before the first exchange no transport is recorded, so the answer is null.
  if (!fLastBytes) return nullptr;
  return fLastBytes();
}

std::string TClientExchanges::PostRemoteHttps(const std::string& url, const std::string& text) {
  fLastTimings.reset();
  // remote is declared before both guards, so it is destroyed after them; TTakeBytes reads it and
  // TRelease unpublishes it while it still exists.
  THttpClient remote(THttpClientKind::RemoteHttps, fTrust);
  remote.SetKeepBytes(fKeepBytes);
  {
    // remote is published under fRemoteLock so that Abort on another thread can reach it while it
    // posts.
    std::lock_guard lock(fRemoteLock);
    fRemote = &remote;
  }
  struct TRelease {
    TClientExchanges& Owner;
    ~TRelease() {
      std::lock_guard lock(Owner.fRemoteLock);
      Owner.fRemote = nullptr;
    }
  } release{*this};
  // The remote client goes with this call; its record outlives it.
  struct TTakeBytes {
    const THttpClient& Client;
    std::function<std::shared_ptr<const TExchangeBytes>()>& Into;
    ~TTakeBytes() {
      // This runs after PostTimed's own guard and replaces that guard's by-reference lambda, which
      // would refer to the freed client, with one that holds the bytes themselves.
      Into = [bytes = Client.LastBytes()] { return bytes; };
    }
  } takeBytes{remote, fLastBytes};
  // An Abort that came before the client existed must still end this exchange.
  if (fAborted) throw EProtocolError(kClosedGracefully);
  return PostTimed(remote, url, text);
}

// The flag is set before the transports are told. The remote client is reached only under
// fRemoteLock, so it cannot be freed between the check and the call.
void TClientExchanges::Abort() {
  fAborted = true;
  fConnection.Abort();
  fHttp1.Abort();
  fHttp2.Abort();
  std::lock_guard lock(fRemoteLock);
  if (fRemote != nullptr) fRemote->Abort();
}

// No remote client is reset here, because each remote post builds a new one.
void TClientExchanges::ResetAbort() {
  fAborted = false;
  fConnection.ResetAbort();
  fHttp1.ResetAbort();
  fHttp2.ResetAbort();
}

TExchangeWorker::TExchangeWorker(TTlsTrust trust) : fExchanges(std::move(trust)) {}

TExchangeWorker::~TExchangeWorker() {
  Stop();
}

// fRunning is touched only by the caller's thread, so Start, Collect and Stop all run there. Each
// Start increments fGeneration, so a done call from a stopped send can be told apart.
bool TExchangeWorker::Start(TSend send, bool showsReply, bool remoteRow,
                            std::function<void(unsigned generation)> done) {
  if (fRunning) return false;
  fRunning = true;
  const unsigned generation = ++fGeneration;
  fThread = std::thread([this, send = std::move(send), showsReply, remoteRow, generation,
                         done = std::move(done)] {
    // fOutcome, fView and fBytesView are written without a lock, so the caller reads them only
    // after Collect has joined this thread.
    fOutcome = RunExchange([&] { return send(fExchanges); }, remoteRow);
    // Decoding and indexing a big reply take time that the window must not wait for.
    fView = fOutcome.Succeeded && showsReply ? MakePaneView(PaneTextOf(fOutcome.Reply))
                                             : TPaneView{};
    fBytesView = MakeExchangeBytesView(fExchanges.LastBytes());
    // done is called last, once every result is written.
    done(generation);
  });
  return true;
}

// Example: Start gives generation 3, then Stop, then Start gives 4. The late Collect(3) returns
// false and only Collect(4) joins.
bool TExchangeWorker::Collect(unsigned generation) {
  if (!fRunning || generation != fGeneration) return false;
  fThread.join();
  fRunning = false;
  return true;
}

// Abort comes before join, so a blocked exchange returns. ResetAbort comes after join, so the
// aborted send cannot run on with the flag already cleared.
void TExchangeWorker::Stop() {
  if (!fRunning) return;
  fExchanges.Abort();
  fThread.join();
  fExchanges.ResetAbort();
  fRunning = false;
}
