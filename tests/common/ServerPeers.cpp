/*
 * In-process servers for tests, each accepting on a loopback port chosen by the system and serving
 * its connections one at a time with blocking calls on a thread of its own. The handle of each
 * connection being served is kept in a TSocketRegistry, so the destructor, on the test's thread,
 * can shut it and the acceptor down; the blocked read or accept then fails and the thread ends
 * before join. TFramedServerPeer runs one script per accepted connection. THttpServerPeer answers
 * every request of a connection through the handler, after a TLS handshake when set up for it, and
 * records each request and count under fLock for the test to read.
 */
#include "ServerPeers.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <chrono>

#include "FrameReceiver.h"

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

void TLatch::Open() {
  std::lock_guard<std::mutex> lock(fLock);
  fOpen = true;
  // fOpen is never reset, so once opened every later Wait returns true at once.
  fChanged.notify_all();
}

bool TLatch::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(fLock);
  return fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return fOpen; });
}

void TSocketRegistry::Add(int handle) {
  std::lock_guard<std::mutex> lock(fLock);
  fHandles.push_back(handle);
  // A socket registered after ShutdownAll is shut at once, so a connection accepted while the peer
  // is being destroyed cannot block its thread.
  if (fStopping) ::shutdown(handle, SHUT_RDWR);
}

void TSocketRegistry::Remove(int handle) {
  std::lock_guard<std::mutex> lock(fLock);
  fHandles.erase(std::remove(fHandles.begin(), fHandles.end(), handle), fHandles.end());
}

void TSocketRegistry::ShutdownAll() {
  std::lock_guard<std::mutex> lock(fLock);
  fStopping = true;
  // shutdown rather than close, so each handle stays owned by its socket while blocked reads on it
  // return.
  for (int handle : fHandles) ::shutdown(handle, SHUT_RDWR);
}

bool TSocketRegistry::Stopping() {
  std::lock_guard<std::mutex> lock(fLock);
  return fStopping;
}

namespace {

tcp::acceptor OpenLoopbackAcceptor(asio::io_context& io) {
  // Port 0 lets the system pick a free port, read back through local_endpoint.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor;
}

// Keeps a socket registered for the time it is served.
class TRegistered {
 public:
  TRegistered(TSocketRegistry& registry, int handle) : fRegistry(registry), fHandle(handle) {
    fRegistry.Add(fHandle);
  }
  // The registration is declared after the socket in Serve, so the handle leaves the registry
  // before the socket closes.
  ~TRegistered() { fRegistry.Remove(fHandle); }

 private:
  TSocketRegistry& fRegistry;
  int fHandle;
};

}  // namespace

TFramedPeerConnection::TFramedPeerConnection(tcp::socket& socket) : fSocket(socket) {}

std::optional<std::string> TFramedPeerConnection::ReadFrame() {
  // Bytes read past the returned frame are kept in fPending and fed first on the next call.
  TFrameReceiver receiver(TFrameReceiver::TMode::Client);
  std::string block;
  block.swap(fPending);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    if (!block.empty()) {
      TFrameReceiver::TFeedResult fed = receiver.Feed(block);
      if (fed.Status == TFrameReceiver::TStatus::Message) {
        fPending = block.substr(fed.Consumed);
        return receiver.TakeMessage();
      }
    }
    error_code ec;
    std::size_t n = fSocket.read_some(asio::buffer(buffer), ec);
    // Any read error, the client's close included, yields nullopt and drops a partly read frame.
    if (ec) return std::nullopt;
    block.assign(buffer.data(), n);
  }
}

std::string TFramedPeerConnection::ReadRawFrame() {
  std::string raw;
  std::vector<char> buffer(64 * 1024);
  // Bytes that follow the ETX in the same block are returned too; on a read error whatever was
  // read is returned, possibly without ETX.
  while (raw.find(kEtx) == std::string::npos) {
    error_code ec;
    std::size_t n = fSocket.read_some(asio::buffer(buffer), ec);
    if (ec) break;
    raw.append(buffer.data(), n);
  }
  return raw;
}

void TFramedPeerConnection::Write(const std::string& bytes) {
  error_code ignored;
  asio::write(fSocket, asio::buffer(bytes), ignored);
}

void TFramedPeerConnection::EchoBlocks() {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    error_code ec;
    std::size_t n = fSocket.read_some(asio::buffer(buffer), ec);
    if (ec) return;
    asio::write(fSocket, asio::buffer(buffer.data(), n), ec);
    if (ec) return;
  }
}

bool TFramedPeerConnection::WaitClosed(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Non-blocking reads let the loop check the deadline, sleeping 5 ms after each would_block; data
  // received is discarded and any other error counts as closed.
  fSocket.non_blocking(true);
  std::vector<char> buffer(64 * 1024);
  while (std::chrono::steady_clock::now() < deadline) {
    error_code ec;
    fSocket.read_some(asio::buffer(buffer), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ec) {
      fSocket.non_blocking(false);
      return true;
    }
  }
  fSocket.non_blocking(false);
  return false;
}

void TFramedPeerConnection::Close() {
  error_code ignored;
  // Only shuts the socket down; Serve closes it when it goes out of scope.
  fSocket.shutdown(tcp::socket::shutdown_both, ignored);
}

TFramedServerPeer::TFramedServerPeer(std::vector<TFramedScript> scripts)
    : fAcceptor(OpenLoopbackAcceptor(fIo)), fScripts(std::move(scripts)) {
  fPort = fAcceptor.local_endpoint().port();
  // The thread starts last, once fPort is known; fThread is the last member, so every other member
  // is built before it.
  fThread = std::thread([this] { Serve(); });
}

TFramedServerPeer::~TFramedServerPeer() {
  // Shutting connections first and the acceptor after makes both a blocked read and a blocked
  // accept fail, so join returns.
  fSockets.ShutdownAll();
  ::shutdown(fAcceptor.native_handle(), SHUT_RDWR);
  fThread.join();
}

int TFramedServerPeer::Accepted() {
  std::lock_guard<std::mutex> lock(fLock);
  return fAccepted;
}

void TFramedServerPeer::Serve() {
  // One script per accepted connection; after the last, the thread ends and nothing more is
  // accepted.
  for (TFramedScript& script : fScripts) {
    error_code ec;
    tcp::socket socket(fIo);
    fAcceptor.accept(socket, ec);
    if (ec || fSockets.Stopping()) return;
    {
      std::lock_guard<std::mutex> lock(fLock);
      ++fAccepted;
    }
    TRegistered registered(fSockets, socket.native_handle());
    TFramedPeerConnection connection(socket);
    // The script runs on the peer's thread; the connection ends when socket goes out of scope
    // after it returns.
    script(connection);
  }
}

THttpServerPeer::THttpServerPeer(THandler handler, std::optional<TTlsSetup> tls)
    : fHandler(std::move(handler)), fTls(std::move(tls)), fAcceptor(OpenLoopbackAcceptor(fIo)) {
  fPort = fAcceptor.local_endpoint().port();
  fThread = std::thread([this] { Serve(); });
}

THttpServerPeer::~THttpServerPeer() {
  fSockets.ShutdownAll();
  ::shutdown(fAcceptor.native_handle(), SHUT_RDWR);
  fThread.join();
}

std::string THttpServerPeer::Url(const std::string& target) const {
  return std::string(fTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(fPort) + target;
}

std::vector<TSeenRequest> THttpServerPeer::Seen() {
  std::lock_guard<std::mutex> lock(fLock);
  // A copy taken under the lock, so the test can read it while the peer's thread keeps appending.
  return fSeen;
}

int THttpServerPeer::Connections() {
  std::lock_guard<std::mutex> lock(fLock);
  return fConnections;
}

int THttpServerPeer::FailedHandshakes() {
  std::lock_guard<std::mutex> lock(fLock);
  return fFailedHandshakes;
}

template <class Stream>
void THttpServerPeer::ServeConnection(Stream& stream, int connection, int tlsVersion) {
  // The buffer lives across requests, since it may already hold bytes of the next request on the
  // connection.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u * 1024u * 1024u);
    error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    THttpRequest request = parser.release();
    {
      std::lock_guard<std::mutex> lock(fLock);
      // Recorded before the handler runs, so the request is seen even when writing its reply
      // fails.
      fSeen.push_back({connection, tlsVersion, request});
    }
    THttpResponse response = fHandler(request);
    http::write(stream, response, ec);
    // Returning lets Serve close the connection and accept the next.
    if (ec || fCloseAfterReply || !response.keep_alive()) return;
  }
}

void THttpServerPeer::Serve() {
  // Built once on the peer's thread and shared by all its connections.
  std::optional<ssl::context> context;
  if (fTls) {
    context.emplace(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    if (fTls->AllowLegacy) SSL_CTX_set_security_level(native, 0);
    if (fTls->MinVersion) SSL_CTX_set_min_proto_version(native, fTls->MinVersion);
    if (fTls->MaxVersion) SSL_CTX_set_max_proto_version(native, fTls->MaxVersion);
    if (!fTls->Ciphers.empty()) SSL_CTX_set_cipher_list(native, fTls->Ciphers.c_str());
    context->use_certificate_chain(asio::buffer(fTls->Certificate.CertificatePem));
    context->use_private_key(asio::buffer(fTls->Certificate.KeyPem), ssl::context::pem);
  }
  for (;;) {
    error_code ec;
    tcp::socket socket(fIo);
    fAcceptor.accept(socket, ec);
    if (ec || fSockets.Stopping()) return;
    int connection;
    {
      std::lock_guard<std::mutex> lock(fLock);
      // Numbered from 1 before the handshake, so a connection whose handshake fails also takes a
      // number.
      connection = ++fConnections;
    }
    TRegistered registered(fSockets, socket.native_handle());
    if (!context) {
      ServeConnection(socket, connection, 0);
      continue;
    }
    ssl::stream<tcp::socket&> stream(socket, *context);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) {
      std::lock_guard<std::mutex> lock(fLock);
      ++fFailedHandshakes;
      continue;
    }
    // SSL_version gives the negotiated version, recorded with each request of the connection.
    ServeConnection(stream, connection, SSL_version(stream.native_handle()));
  }
}

THttpResponse MakeReply(const THttpRequest& request, http::status status, std::string body,
                        const std::string& contentType) {
  // The reply keeps the request's HTTP version and keep-alive; prepare_payload sets Content-Length
  // from the body.
  THttpResponse response(status, request.version());
  response.set(http::field::content_type, contentType);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}
