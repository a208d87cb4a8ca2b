/*
 * Parses the window's integer fields, runs one send and turns its failure into the lines the
 * window shows, and holds the clients for the framed TCP connection, HTTP, HTTPS and a per-call
 * remote HTTPS. Abort reaches every client, including a remote one made during a running call;
 * ResetAbort clears the flag and the lasting clients for the next exchange.
 */
#include "ClientExchange.h"

#include <climits>
#include <exception>

#include "MessageEnvelope.h"

namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

// Accepts leading spaces, one sign, then decimal, or hex after $ or 0x: "$1F" gives 31 and "
// -0x10" gives -16; empty text, trailing characters of any kind or a value beyond int throw.
int ReadIntegerField(const std::string& text) {
  const EProtocolError invalid("'" + text + "' is not a valid integer value");
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) throw invalid;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') {
    negative = text[at] == '-';
    ++at;
  }
  int base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    ++at;
  } else if (at + 1 < text.size() && text[at] == '0' &&
             (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at >= text.size()) throw invalid;
  long long value = 0;
  for (; at < text.size(); ++at) {
    const int digit = HexDigit(text[at]);
    if (digit < 0 || digit >= base) throw invalid;
    value = value * base + digit;
    // Bounded at INT_MAX + 1, the size of INT_MIN, so -2147483648 passes and the long long never
    // overflows.
    if (value > static_cast<long long>(INT_MAX) + 1) throw invalid;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) throw invalid;
  return static_cast<int>(value);
}

TExchangeOutcome RunExchange(const std::function<std::string()>& send, bool remoteRow) {
  TExchangeOutcome outcome;
  try {
    outcome.Reply = send();
    outcome.Succeeded = true;
  } catch (const EHttpStatusError& error) {
    // A remote row shows the server's body and the message as two lines; other rows only the
    // message.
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

TClientExchanges::TClientExchanges(TTlsTrust trust)
    : fTrust(std::move(trust)),
      fHttp1(THttpClientKind::Http, fTrust),
      fHttp2(THttpClientKind::Https, fTrust) {}

void TClientExchanges::Connect(const std::string& host, const std::string& portText,
                               const std::string& timeoutText) {
  // The old connection closes first, so a port or timeout that fails to parse leaves none open and
  // the old timeout in place.
  if (fConnection.Connected()) fConnection.Disconnect();
  const int port = ReadIntegerField(portText);
  const int timeoutMs = ReadIntegerField(timeoutText);
  fConnection.Connect(host, port);
  // Stored only once the connection is made.
  fReadTimeoutMs = timeoutMs;
}

void TClientExchanges::Disconnect() {
  if (fConnection.Connected()) fConnection.Disconnect();
}

bool TClientExchanges::Connected() const { return fConnection.Connected(); }

std::string TClientExchanges::ExchangeTcp(const std::string& text, bool reindent) {
  const std::string reply = fConnection.ExchangeFramed(text, fReadTimeoutMs);
  return reindent ? ReindentXmlText(reply) : reply;
}

std::string TClientExchanges::PostHttp(const std::string& url, const std::string& text) {
  return fHttp1.PostText(url, text);
}

std::string TClientExchanges::PostHttps(const std::string& url, const std::string& text) {
  return fHttp2.PostText(url, text);
}

std::string TClientExchanges::PostRemoteHttps(const std::string& url, const std::string& text) {
  THttpClient remote(THttpClientKind::RemoteHttps, fTrust);
  {
    std::lock_guard lock(fRemoteLock);
    // Published before fAborted is read, while Abort sets fAborted before it locks to read
    // fRemote: whichever runs second sees the other, so an abort is not lost between them.
    fRemote = &remote;
  }
  // Clears fRemote on every way out, and is destroyed before remote, which was declared first.
  struct TRelease {
    TClientExchanges& Owner;
    ~TRelease() {
      std::lock_guard lock(Owner.fRemoteLock);
      Owner.fRemote = nullptr;
    }
  } release{*this};
  // An Abort that came before the client existed must still end this exchange.
  if (fAborted) throw EProtocolError("Connection Closed Gracefully.");
  return remote.PostText(url, text);
}

void TClientExchanges::Abort() {
  fAborted = true;
  fConnection.Abort();
  fHttp1.Abort();
  fHttp2.Abort();
  std::lock_guard lock(fRemoteLock);
  if (fRemote != nullptr) fRemote->Abort();
}

void TClientExchanges::ResetAbort() {
  fAborted = false;
  fConnection.ResetAbort();
  fHttp1.ResetAbort();
  fHttp2.ResetAbort();
}
