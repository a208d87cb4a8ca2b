#include "ClientExchanges.h"

#include <climits>
#include <exception>

#include "IntegerText.h"
#include "MessageEnvelope.h"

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

TClientExchanges::TClientExchanges(TTlsTrust trust)
    : fTrust(std::move(trust)),
      fHttp1(THttpClientKind::Http, fTrust),
      fHttp2(THttpClientKind::Https, fTrust) {}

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
    fRemote = &remote;
  }
  struct TRelease {
    TClientExchanges& Owner;
    ~TRelease() {
      std::lock_guard lock(Owner.fRemoteLock);
      Owner.fRemote = nullptr;
    }
  } release{*this};
  // An Abort that came before the client existed must still end this exchange.
  if (fAborted) throw EProtocolError(kClosedGracefully);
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
