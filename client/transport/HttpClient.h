#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ByteDump.h"
#include "ExchangeTimings.h"
#include "FaultPlan.h"
#include "ProtocolError.h"
#include "TransportMessages.h"

// An HTTP error status: the window shows it (and, on the remote row, the body).
class EHttpStatusError : public EProtocolError {
 public:
  EHttpStatusError(int status, const std::string& message, std::string body)
      : EProtocolError(message), fStatus(status), fBody(std::move(body)) {}
  int Status() const { return fStatus; }
  const std::string& Body() const { return fBody; }

 private:
  int fStatus;
  std::string fBody;
};

// Which of the window's HTTP rows a client serves.
enum class THttpClientKind {
  Http,         // the HTTP row: HTTP/1.1, keeps its connection
  Https,        // the HTTPS row: HTTP/1.0 over TLS 1.2, a fresh connection each time
  RemoteHttps,  // built and freed for each exchange
};

// Certificates the client trusts besides the system's store: PEM files of extra
// roots, one beside the program and one in the user's folder (empty path: none).
struct TTlsTrust {
  std::filesystem::path ExtraRootsFile;
  std::filesystem::path UserRootsFile = {};
  // Where the operator adds a certificate to trust, as a failed check's fix names it
  // ("add its CA certificate to ..."); empty: ExtraRootsFile when it exists, else
  // UserRootsFile.
  std::string AddCertificateTo = {};
};

// What a handshake showed of a server, nothing sent.
struct TTlsPeerReport {
  std::string Session;      // "TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256"
  std::string Chain;        // the presented chain, one block per certificate
  bool Verified = false;    // the chain leads to a trusted certificate issued for the host
  std::string Result;       // "ok", or OpenSSL's words for the first fault
  std::string Explanation;  // which certificate, why, and the fix; empty when verified
};

class THttpClient {
 public:
  THttpClient(THttpClientKind kind, TTlsTrust trust);
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // How long one PostText may take as a whole, redirects included; 0: no limit.
  static constexpr std::chrono::seconds kDefaultExchangeTimeout{0};
  // At most this many redirects are followed; one more fails the post.
  static constexpr int kMaxRedirects = 10;

  // POSTs text to url and returns the reply body decoded as UTF-8.
  std::string PostText(const std::string& url, const std::string& text);

  void SetExchangeTimeout(std::chrono::milliseconds timeout);
  // Later posts write the header whole, then the body in the pieces a Split or Drip
  // fault cuts, with its pauses; nullopt: in one write.
  void SetBodyFault(std::optional<TFault> fault);
  // Later posts write the request, close the connection and return no reply.
  void SetCloseAfterSend(bool close);

  // Completes a handshake with the server of an https:// url whatever the check of its
  // certificate finds, and closes the connection without sending a byte.
  TTlsPeerReport InspectTls(const std::string& url);

  // The last post that got a final reply (an error status included), redirects
  // summed; its FirstByte is when the final reply's header was in.
  TExchangeTimings LastTimings() const;
  // Whether posts from the next one on keep their bytes for LastBytes; off (the start)
  // they keep none, so a large reply is not held twice. Any thread may call it.
  void SetKeepBytes(bool keep);
  // The bytes of the last post over HTTP (inside TLS on HTTPS), also of one that
  // failed: every request written and every reply read, redirects included. Null
  // when it ran with SetKeepBytes off.
  std::shared_ptr<const TExchangeBytes> LastBytes() const;
  // Byte sequences of the last reply body that were not UTF-8 (each read as U+FFFD).
  std::size_t LastReplyReplaced() const;

  // Ends a running post from another thread; posts that start later fail at once
  // until ResetAbort.
  void Abort();
  void ResetAbort();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};
