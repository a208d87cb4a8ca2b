#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <memory>
#include <optional>

#include "FrameReceiver.h"
#include "HttpClient.h"
#include "HttpUrl.h"
#include "IoRunner.h"
#include "TlsExplain.h"
#include "TlsProfile.h"
#include "Utf8Text.h"

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* kUserAgent = "Interface Client";

// Passes reads and writes through to the stream below and, while a post keeps a
// record, a copy of each byte that went through, as the wire (or the TLS layer)
// carried it.
template <class TNext>
class TRecordingStream {
 public:
  using executor_type = typename TNext::executor_type;

  TRecordingStream(TNext& next, std::shared_ptr<TExchangeBytes>& record)
      : fNext(next), fRecord(&record) {}

  executor_type get_executor() { return fNext.get_executor(); }

  template <class TBuffers, class THandler>
  void async_read_some(const TBuffers& buffers, THandler&& handler) {
    fNext.async_read_some(buffers, [record = fRecord, buffers, handler = std::move(handler)](
                                       const error_code& ec, std::size_t n) mutable {
      if (*record) Append((*record)->Received.Bytes, buffers, n);
      std::move(handler)(ec, n);
    });
  }

  template <class TBuffers, class THandler>
  void async_write_some(const TBuffers& buffers, THandler&& handler) {
    fNext.async_write_some(buffers, [record = fRecord, buffers, handler = std::move(handler)](
                                        const error_code& ec, std::size_t n) mutable {
      if (*record) Append((*record)->Sent.Bytes, buffers, n);
      std::move(handler)(ec, n);
    });
  }

 private:
  template <class TBuffers>
  static void Append(std::string& to, const TBuffers& buffers, std::size_t n) {
    const std::size_t at = to.size();
    to.resize(at + n);
    asio::buffer_copy(asio::buffer(to.data() + at, n), buffers, n);
  }

  TNext& fNext;
  std::shared_ptr<TExchangeBytes>* fRecord;
};

// One connection to one endpoint, plain or TLS.
struct TConnection {
  THttpUrl Endpoint;
  std::unique_ptr<ssl::context> Context;
  std::unique_ptr<tcp::socket> Plain;
  std::unique_ptr<ssl::stream<tcp::socket>> Tls;
  boost::beast::flat_buffer Buffer;
  // The streams the exchange reads and writes through.
  std::unique_ptr<TRecordingStream<tcp::socket>> PlainRecording;
  std::unique_ptr<TRecordingStream<ssl::stream<tcp::socket>>> TlsRecording;
  TTlsVerifyFault VerifyFault;  // the first the handshake's verification found
  std::string TlsSession;       // "TLS 1.2, <suite>" once the handshake is done

  tcp::socket& Socket() { return Tls ? Tls->next_layer() : *Plain; }

  bool Serves(const THttpUrl& url) const {
    return url.Scheme == Endpoint.Scheme && url.Host == Endpoint.Host && url.Port == Endpoint.Port;
  }

  template <class Action>
  void WithStream(Action&& action) {
    if (Tls) {
      action(*TlsRecording);
    } else {
      action(*PlainRecording);
    }
  }
};

struct TReply {
  unsigned Status = 0;
  std::string StatusLine;
  std::string Location;
  std::string Body;
};

bool IsRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string DescribeTimeout(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " seconds";
  return std::to_string(timeout.count()) + " ms";
}

std::string DescribeTlsError(const error_code& ec, SSL* ssl) {
  std::string reason = ec.message();
  long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (verify != X509_V_OK) reason += ": " + std::string(X509_verify_cert_error_string(verify));
  return reason;
}

// The operator's text for a failed read or write of an HTTP exchange.
std::string DescribeTransferError(const error_code& ec, SSL* ssl) {
  if (ec == http::error::body_limit)
    return "The reply is longer than " + std::to_string(kDefaultFrameLimit) + " bytes.";
  if (ec == http::error::end_of_stream || IsPeerClosed(ec)) return kClosedGracefully;
  if (ec == ssl::error::stream_truncated || ec.category() == asio::error::get_ssl_category())
    return "TLS error: " + DescribeTlsError(ec, ssl);
  if (ec.category() == http::make_error_code(http::error::bad_version).category())
    return "Invalid HTTP reply: " + ec.message();
  return FormatSocketError(ec);
}

// The byte count of a completion, for the handlers that report one.
std::size_t TransferredOf() {
  return 0;
}
std::size_t TransferredOf(std::size_t transferred) {
  return transferred;
}
template <class TOther>
std::size_t TransferredOf(const TOther&) {
  return 0;
}

}  // namespace

struct THttpClient::TImpl {
  THttpClientKind fKind;
  TTlsTrust fTrust;
  TIoRunner fRunner;
  tcp::resolver fResolver{fRunner.Io()};
  // Between the pieces of a Split or Drip body; a member so that Abandon can end it.
  asio::steady_timer fPause{fRunner.Io()};
  // Kept between posts only by the HTTP/1.1 row.
  std::unique_ptr<TConnection> fConnection;
  std::chrono::milliseconds fTimeout = kDefaultExchangeTimeout;
  std::chrono::steady_clock::time_point fDeadline;
  std::size_t fTransferred = 0;  // by the last Await
  std::chrono::steady_clock::time_point fStarted;
  TExchangeTimings fProgress;  // of the running post
  TExchangeTimings fTimings;   // of the last post with a final reply
  std::atomic<bool> fKeepBytes{false};
  // Of the last post; none when it ran while no one wanted its bytes. Each post starts
  // a new record, so one handed out is never written again.
  std::shared_ptr<TExchangeBytes> fBytes;
  std::size_t fReplaced = 0;   // in the last post's reply body
  std::optional<TFault> fBodyFault;
  bool fCloseAfterSend = false;

  TImpl(THttpClientKind kind, TTlsTrust trust) : fKind(kind), fTrust(std::move(trust)) {}

  ~TImpl() { CloseConnection(); }

  void CloseConnection() {
    if (!fConnection) return;
    error_code ignored;
    fConnection->Socket().shutdown(tcp::socket::shutdown_both, ignored);
    fConnection->Socket().close(ignored);
    fConnection.reset();
  }

  // Cancels whatever is outstanding, lets its handlers end (they refer to the
  // connection and to the caller's stack) and throws message.
  [[noreturn]] void Abandon(const std::string& message, TReadEnd end = TReadEnd::Closed) {
    if (fBytes) fBytes->Received.End = end;
    fResolver.cancel();
    // Drain waits for every handler, a pending pause's too.
    fPause.cancel();
    if (fConnection) {
      error_code ignored;
      fConnection->Socket().close(ignored);
    }
    fRunner.Drain();
    fConnection.reset();
    throw EProtocolError(message);
  }

  // Starts an operation with a completion handler and runs the context until it
  // has completed, within the post's deadline.
  template <class Start>
  error_code Await(Start&& start) {
    bool done = false;
    error_code result;
    fTransferred = 0;
    start([this, &done, &result](const error_code& ec, const auto&... rest) {
      result = ec;
      fTransferred = TransferredOf(rest...);
      done = true;
    });
    while (!done) {
      TIoRunner::TWait wait = fRunner.RunOneUntil(fDeadline);
      if (wait == TIoRunner::TWait::Aborted) Abandon(kExchangeAborted);
      if (wait == TIoRunner::TWait::TimedOut)
        Abandon("The HTTP exchange timed out after " + DescribeTimeout(fTimeout) + ".",
                TReadEnd::TimedOut);
    }
    return result;
  }

  std::unique_ptr<ssl::context> MakeTlsContext() const;
  std::string TrustTarget() const;
  // acceptAnyPeer: the handshake completes whatever the verification found (kept in
  // the connection's VerifyFault), for a look at the peer that sends nothing.
  void Connect(const THttpUrl& url, bool acceptAnyPeer = false);
  error_code WriteInPieces(TConnection& connection,
                           const http::request<http::string_body>& request);
  std::optional<TReply> TrySend(const http::request<http::string_body>& request, bool reused);
  TReply Send(const THttpUrl& url, http::verb method, const std::string& body);
  std::string Post(const std::string& urlText, const std::string& text);
};

std::unique_ptr<ssl::context> THttpClient::TImpl::MakeTlsContext() const {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  ApplyTlsProfile(context->native_handle());
  error_code ec;
  // A machine without a system store still trusts the kit's own file.
  context->set_default_verify_paths(ec);
  ERR_clear_error();
  for (const std::filesystem::path& extra : {fTrust.ExtraRootsFile, fTrust.UserRootsFile}) {
    std::error_code fsError;
    if (extra.empty() || !std::filesystem::exists(extra, fsError)) continue;
    context->load_verify_file(extra.string(), ec);
    if (ec) {
      ERR_clear_error();
      throw EProtocolError("Cannot load the trusted certificates of \"" + extra.string() +
                           "\": " + ec.message());
    }
  }
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) throw EProtocolError("Cannot ask for the server's certificate: " + ec.message());
  return context;
}

std::string THttpClient::TImpl::TrustTarget() const {
  if (!fTrust.AddCertificateTo.empty()) return fTrust.AddCertificateTo;
  // An installed client has no trust file beside it (nor may write there): the user's it is.
  std::error_code ignored;
  const bool extraInUse =
      !fTrust.ExtraRootsFile.empty() && std::filesystem::exists(fTrust.ExtraRootsFile, ignored);
  const std::filesystem::path& file =
      extraInUse || fTrust.UserRootsFile.empty() ? fTrust.ExtraRootsFile : fTrust.UserRootsFile;
  return file.empty() ? std::string("the trusted certificates") : "\"" + file.string() + "\"";
}

void THttpClient::TImpl::Connect(const THttpUrl& url, bool acceptAnyPeer) {
  CloseConnection();
  auto connection = std::make_unique<TConnection>();
  connection->Endpoint = url;
  if (url.Tls()) {
    connection->Context = MakeTlsContext();
    connection->Tls =
        std::make_unique<ssl::stream<tcp::socket>>(fRunner.Io(), *connection->Context);
    SSL* ssl = connection->Tls->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named;
    if (url.HostIsIpAddress()) {
      named = X509_VERIFY_PARAM_set1_ip_asc(param, url.Host.c_str()) == 1;
    } else {
      // SNI carries host names only, never address literals.
      named = X509_VERIFY_PARAM_set1_host(param, url.Host.c_str(), url.Host.size()) == 1 &&
              SSL_set_tlsext_host_name(ssl, url.Host.c_str()) == 1;
    }
    if (!named)
      throw EProtocolError("Cannot check a certificate for the host \"" + url.Host + "\".");
    connection->Tls->set_verify_callback([fault = &connection->VerifyFault, acceptAnyPeer](
                                             bool preverified, ssl::verify_context& context) {
      return NoteTlsVerifyStep(*fault, preverified, context.native_handle()) || acceptAnyPeer;
    });
  } else {
    connection->Plain = std::make_unique<tcp::socket>(fRunner.Io());
  }
  if (connection->Tls) {
    connection->TlsRecording =
        std::make_unique<TRecordingStream<ssl::stream<tcp::socket>>>(*connection->Tls, fBytes);
  } else {
    connection->PlainRecording =
        std::make_unique<TRecordingStream<tcp::socket>>(*connection->Plain, fBytes);
  }
  fConnection = std::move(connection);

  const auto connectStarted = std::chrono::steady_clock::now();
  tcp::resolver::results_type endpoints;
  error_code ec = Await([&](auto handler) {
    fResolver.async_resolve(
        url.Host, std::to_string(url.Port), tcp::resolver::numeric_service,
        [&endpoints, handler](const error_code& e, tcp::resolver::results_type found) mutable {
          endpoints = std::move(found);
          handler(e);
        });
  });
  if (ec) {
    fConnection.reset();
    throw EProtocolError(FormatSocketError(ec));
  }
  ec = Await([&](auto handler) {
    asio::async_connect(fConnection->Socket(), endpoints, std::move(handler));
  });
  if (ec) {
    CloseConnection();
    throw EProtocolError(FormatSocketError(ec));
  }
  const auto connected = std::chrono::steady_clock::now();
  fProgress.Connect += connected - connectStarted;
  if (fConnection->Tls) {
    ec = Await([&](auto handler) {
      fConnection->Tls->async_handshake(ssl::stream_base::client, std::move(handler));
    });
    if (ec) {
      std::string message = "TLS handshake with " + url.HostHeader() +
                            " failed: " + DescribeTlsError(ec, fConnection->Tls->native_handle());
      // The reason in words and the fix follow OpenSSL's one line.
      const std::string why =
          ExplainTlsVerifyFault(fConnection->VerifyFault, url.Host, TrustTarget());
      if (!why.empty()) message += "\n" + why;
      CloseConnection();
      throw EProtocolError(message);
    }
    fConnection->TlsSession = DescribeTlsSession(fConnection->Tls->native_handle());
    fProgress.TlsHandshake += std::chrono::steady_clock::now() - connected;
  }
}

// The header whole, then the body in the fault's pieces with its pauses; the
// Content-Length is the whole body's, so the server waits for every piece.
error_code THttpClient::TImpl::WriteInPieces(TConnection& connection,
                                             const http::request<http::string_body>& request) {
  http::request_serializer<http::string_body> serializer(request);
  error_code ec = Await([&](auto handler) {
    connection.WithStream(
        [&](auto& stream) { http::async_write_header(stream, serializer, std::move(handler)); });
  });
  std::size_t sent = fTransferred;
  for (const TWireWrite& piece : PlanPieces(request.body(), *fBodyFault).Writes) {
    if (ec) break;
    if (piece.PauseBefore.count() > 0) {
      fPause.expires_after(piece.PauseBefore);
      Await([&](auto handler) { fPause.async_wait(std::move(handler)); });
    }
    ec = Await([&](auto handler) {
      connection.WithStream([&](auto& stream) {
        asio::async_write(stream, asio::buffer(piece.Bytes), std::move(handler));
      });
    });
    sent += fTransferred;
  }
  fTransferred = sent;
  return ec;
}

// One request on the current connection. Returns nothing when a reused connection
// turned out to be closed by the server before it took the request; the caller
// then tries once more on a fresh one.
std::optional<TReply> THttpClient::TImpl::TrySend(const http::request<http::string_body>& request,
                                                  bool reused) {
  TConnection& connection = *fConnection;
  SSL* ssl = connection.Tls ? connection.Tls->native_handle() : nullptr;
  error_code ec = fBodyFault ? WriteInPieces(connection, request) : Await([&](auto handler) {
    connection.WithStream(
        [&](auto& stream) { http::async_write(stream, request, std::move(handler)); });
  });
  if (ec) {
    CloseConnection();
    if (reused && IsPeerClosed(ec)) return std::nullopt;
    if (fBytes) fBytes->Sent.End = TReadEnd::Closed;
    if (ec == asio::error::connection_reset) ThrowPeerClosed(ec);
    throw EProtocolError(DescribeTransferError(ec, ssl));
  }

  fProgress.BytesSent += fTransferred;
  if (fCloseAfterSend) {
    CloseConnection();
    return TReply{};
  }

  // The header is read on its own so that its arrival can be timed. An interim 1xx
  // reply ("100 Continue") comes before the real one and is passed over, as HTTP/1.1
  // asks of every client.
  std::optional<http::response_parser<http::string_body>> header;
  for (;;) {
    header.emplace();
    header->body_limit(kDefaultFrameLimit);
    ec = Await([&](auto handler) {
      connection.WithStream([&](auto& stream) {
        http::async_read_header(stream, connection.Buffer, *header, std::move(handler));
      });
    });
    fProgress.BytesReceived += fTransferred;
    const unsigned status = ec ? 0 : header->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;
  }
  http::response_parser<http::string_body>& parser = *header;
  const auto headerIn = std::chrono::steady_clock::now();
  if (!ec && !parser.is_done()) {
    ec = Await([&](auto handler) {
      connection.WithStream([&](auto& stream) {
        http::async_read(stream, connection.Buffer, parser, std::move(handler));
      });
    });
    fProgress.BytesReceived += fTransferred;
  }
  if (ec) {
    bool nothingRead = !parser.got_some();
    CloseConnection();
    if (reused && nothingRead && (ec == http::error::end_of_stream || IsPeerClosed(ec)))
      return std::nullopt;
    if (fBytes) fBytes->Received.End = TReadEnd::Closed;
    if (ec == asio::error::connection_reset) ThrowPeerClosed(ec);
    throw EProtocolError(DescribeTransferError(ec, ssl));
  }

  http::response<http::string_body>& response = parser.get();
  TReply reply;
  reply.Status = response.result_int();
  unsigned version = response.version();
  reply.StatusLine = "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) +
                     " " + std::to_string(reply.Status);
  if (!response.reason().empty()) reply.StatusLine += " " + std::string(response.reason());
  reply.Location = std::string(response[http::field::location]);
  // The body's bytes are the reply's UTF-8 text, whatever charset the header names.
  reply.Body = std::move(response.body());
  fProgress.FirstByte = headerIn - fStarted;
  fProgress.HttpStatus = static_cast<int>(reply.Status);
  fProgress.Tls = connection.Tls != nullptr;
  fProgress.TlsSession = connection.TlsSession;
  if (fKind != THttpClientKind::Http || !response.keep_alive()) CloseConnection();
  return reply;
}

TReply THttpClient::TImpl::Send(const THttpUrl& url, http::verb method, const std::string& body) {
  http::request<http::string_body> request;
  request.method(method);
  request.target(url.Target);
  request.version(fKind == THttpClientKind::Http ? 11 : 10);
  request.set(http::field::host, url.HostHeader());
  request.set(http::field::user_agent, kUserAgent);
  if (fKind == THttpClientKind::Https) {
    request.set(http::field::accept,
                "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  } else {
    request.set(http::field::accept, "text/html, */*");
    if (method == http::verb::post) request.set(http::field::content_type, "text/html");
  }
  if (method == http::verb::post) request.body() = body;
  request.prepare_payload();

  for (int attempt = 0;; ++attempt) {
    bool reused = attempt == 0 && fConnection && fConnection->Serves(url);
    if (!reused) Connect(url);
    std::optional<TReply> reply = TrySend(request, reused);
    if (reply) return std::move(*reply);
  }
}

std::string THttpClient::TImpl::Post(const std::string& urlText, const std::string& text) {
  // Like the kit's other HTTP rows, a post waits for its reply however long the
  // server takes (a card payment may wait minutes); the window can abort it.
  fStarted = std::chrono::steady_clock::now();
  fProgress = TExchangeTimings{};
  fBytes = fKeepBytes ? std::make_shared<TExchangeBytes>() : nullptr;
  fReplaced = 0;
  if (fBytes) {
    fBytes->Sent.Kind = TDumpKind::Http;
    fBytes->Received.Kind = TDumpKind::Http;
  }
  fDeadline =
      fTimeout.count() > 0 ? fStarted + fTimeout : std::chrono::steady_clock::time_point::max();
  THttpUrl url = ParseHttpUrl(urlText);
  http::verb method = http::verb::post;
  std::string body = text;
  for (int redirects = 0;; ++redirects) {
    TReply reply = Send(url, method, body);
    if (fCloseAfterSend) {
      fProgress.Total = std::chrono::steady_clock::now() - fStarted;
      fTimings = fProgress;
      return {};
    }
    if (IsRedirect(reply.Status) && !reply.Location.empty()) {
      if (redirects == kMaxRedirects) {
        throw EProtocolError("Too many redirects: more than " + std::to_string(kMaxRedirects) +
                             "; the last one led to " + reply.Location);
      }
      THttpUrl next = ResolveRedirect(url, reply.Location);
      // The body and the reply must never leave TLS once the operator chose it.
      if (url.Tls() && !next.Tls())
        throw EProtocolError("Redirect from HTTPS to plain HTTP refused: " + reply.Location);
      url = std::move(next);
      // As browsers do: 303, and 301 or 302 after a POST, fetch the new place with
      // GET; 307 and 308 repeat the POST with its body.
      if (reply.Status == 303 ||
          (reply.Status != 307 && reply.Status != 308 && method == http::verb::post)) {
        method = http::verb::get;
        body.clear();
      }
      continue;
    }
    fProgress.Total = std::chrono::steady_clock::now() - fStarted;
    fTimings = fProgress;
    // Whatever charset the reply names, its body is read as UTF-8.
    fReplaced = DecodeUtf8InPlace(reply.Body);
    if (reply.Status >= 200 && reply.Status < 300) return std::move(reply.Body);
    throw EHttpStatusError(static_cast<int>(reply.Status), reply.StatusLine, std::move(reply.Body));
  }
}

THttpClient::THttpClient(THttpClientKind kind, TTlsTrust trust)
    : fImpl(std::make_unique<TImpl>(kind, std::move(trust))) {}

THttpClient::~THttpClient() = default;

std::string THttpClient::PostText(const std::string& url, const std::string& text) {
  TIoRunner::TCall call(fImpl->fRunner);
  return fImpl->Post(url, text);
}

void THttpClient::SetExchangeTimeout(std::chrono::milliseconds timeout) {
  fImpl->fTimeout = timeout;
}

TTlsPeerReport THttpClient::InspectTls(const std::string& urlText) {
  TIoRunner::TCall call(fImpl->fRunner);
  TImpl& impl = *fImpl;
  impl.fStarted = std::chrono::steady_clock::now();
  impl.fProgress = TExchangeTimings{};
  impl.fDeadline = impl.fTimeout.count() > 0 ? impl.fStarted + impl.fTimeout
                                             : std::chrono::steady_clock::time_point::max();
  // The handshake is no post: it must not add to the last post's record.
  impl.fBytes.reset();
  const THttpUrl url = ParseHttpUrl(urlText);
  if (!url.Tls()) throw EProtocolError("\"" + urlText + "\" is no https:// URL.");
  impl.Connect(url, true);
  TConnection& connection = *impl.fConnection;
  SSL* ssl = connection.Tls->native_handle();
  TTlsPeerReport report;
  report.Session = connection.TlsSession;
  report.Chain = DescribePeerChain(ssl);
  const TTlsVerifyFault& fault = connection.VerifyFault;
  report.Verified = fault.Error == X509_V_OK && SSL_get_verify_result(ssl) == X509_V_OK;
  const long result = fault.Error != X509_V_OK ? fault.Error : SSL_get_verify_result(ssl);
  report.Result = X509_verify_cert_error_string(result);
  report.Explanation = ExplainTlsVerifyFault(fault, url.Host, impl.TrustTarget());
  impl.CloseConnection();
  return report;
}

void THttpClient::SetBodyFault(std::optional<TFault> fault) {
  fImpl->fBodyFault = std::move(fault);
}

void THttpClient::SetCloseAfterSend(bool close) {
  fImpl->fCloseAfterSend = close;
}

TExchangeTimings THttpClient::LastTimings() const {
  return fImpl->fTimings;
}

void THttpClient::SetKeepBytes(bool keep) {
  fImpl->fKeepBytes = keep;
}

std::shared_ptr<const TExchangeBytes> THttpClient::LastBytes() const {
  return fImpl->fBytes;
}

std::size_t THttpClient::LastReplyReplaced() const {
  return fImpl->fReplaced;
}

void THttpClient::Abort() {
  fImpl->fRunner.Abort();
}

void THttpClient::ResetAbort() {
  fImpl->fRunner.ResetAbort();
}
