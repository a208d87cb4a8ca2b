/*
 * Test-side clients that talk to a server over loopback TCP, each with its own io_context that
 * runs only while one of its calls waits. Every wait starts one async operation whose handler sets
 * a local done flag and stores the error, then runs the context for a bounded time through
 * RunUntil. TFramedClientPeer gathers received bytes in fPending and cuts frames out of them at
 * ETX. THttpClientPeer writes raw request bytes, through TLS when a version was given, and parses
 * one reply with Beast; Handshake dereferences fTls, so it is only for a peer built with a TLS
 * version.
 */
#include "ClientPeers.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Runs io until done or timeout; a late operation is cancelled and run out.
bool RunUntil(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds timeout,
              const bool& done) {
  // A context that ran out of work stays stopped, so without restart every later run_for would
  // return at once.
  io.restart();
  io.run_for(timeout);
  if (done) return true;
  boost::system::error_code ec;
  // Cancelling makes the pending handler run with an aborted error; running the context again lets
  // it finish before the caller's locals, which it captures by reference, go out of scope.
  socket.cancel(ec);
  io.restart();
  io.run_for(2s);
  return false;
}

bool ConnectBounded(asio::io_context& io, tcp::socket& socket, const std::string& host, int port) {
  bool done = false;
  boost::system::error_code result;
  socket.async_connect(
      tcp::endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port)),
      [&](const boost::system::error_code& ec) {
        result = ec;
        done = true;
      });
  // Connected only when the handler ran within 5 s and reported no error.
  return RunUntil(io, socket, 5s, done) && !result;
}

}  // namespace

TFramedClientPeer::TFramedClientPeer(int port, const std::string& host) : fSocket(fIo) {
  // A failed connect is recorded rather than thrown; tests check Connected().
  fConnected = ConnectBounded(fIo, fSocket, host, port);
}

bool TFramedClientPeer::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  bool done = false;
  boost::system::error_code result;
  // async_write either writes every byte or fails, so done with no error means all of bytes went
  // out.
  asio::async_write(fSocket, asio::buffer(bytes.data(), bytes.size()),
                    [&](const boost::system::error_code& ec, std::size_t) {
                      result = ec;
                      done = true;
                    });
  return RunUntil(fIo, fSocket, timeout, done) && !result;
}

bool TFramedClientPeer::ReadSome(std::chrono::steady_clock::time_point deadline) {
  if (fClosed) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The deadline is shared by every ReadSome of one ReadFrame or WaitClosed call, so their total
  // wait is bounded; once it has passed, no read is started.
  if (left <= 0ms) return false;
  bool done = false;
  boost::system::error_code result;
  char block[65536];
  std::size_t got = 0;
  fSocket.async_read_some(asio::buffer(block),
                          [&](const boost::system::error_code& ec, std::size_t n) {
                            result = ec;
                            got = n;
                            done = true;
                          });
  if (!RunUntil(fIo, fSocket, left, done)) return false;
  // Bytes that came with an error are still kept, and true is returned when there were any, so
  // ReadFrame scans them before the end is reported; fClosed makes every later call return false
  // at once.
  fPending.append(block, got);
  if (result) fClosed = true;
  return !result || got > 0;
}

std::optional<std::string> TFramedClientPeer::ReadFrame(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Example: pending "x\x02abc\x03\x02d" has ETX at 5, so the frame is "x\x02abc", six bytes are
    // erased leaving "\x02d", and the text after the last STX, "abc", is returned; with no STX the
    // whole text before ETX is.
    std::size_t etx = fPending.find('\x03');
    if (etx != std::string::npos) {
      std::string frame = fPending.substr(0, etx);
      fPending.erase(0, etx + 1);
      std::size_t stx = frame.rfind('\x02');
      return stx == std::string::npos ? frame : frame.substr(stx + 1);
    }
    if (!ReadSome(deadline)) return std::nullopt;
  }
}

bool TFramedClientPeer::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bytes read while waiting are appended to fPending, not dropped.
  while (!fClosed)
    if (!ReadSome(deadline) && !fClosed) return false;
  return true;
}

THttpClientPeer::THttpClientPeer(int port, int tlsVersion, const std::string& ciphers) : fSocket(fIo) {
  fConnected = ConnectBounded(fIo, fSocket, "127.0.0.1", port);
  // With version 0 fTls stays null and every call uses the plain socket.
  if (tlsVersion == 0) return;
  fTlsContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = fTlsContext->native_handle();
  // Level 0 lets this side really offer the old versions the server must refuse.
  SSL_CTX_set_security_level(native, 0);
  // Equal minimum and maximum pin the connection to the one OpenSSL version constant given.
  SSL_CTX_set_min_proto_version(native, tlsVersion);
  SSL_CTX_set_max_proto_version(native, tlsVersion);
  if (!ciphers.empty()) SSL_CTX_set_cipher_list(native, ciphers.c_str());
  // The server's certificate is not checked, so a test certificate without a trust chain is
  // accepted.
  fTlsContext->set_verify_mode(asio::ssl::verify_none);
  // The stream holds a reference to fSocket, which is declared before fTls and so destroyed after
  // it.
  fTls = std::make_unique<asio::ssl::stream<tcp::socket&>>(fSocket, *fTlsContext);
}

THttpClientPeer::~THttpClientPeer() = default;

bool THttpClientPeer::RunFor(std::chrono::milliseconds timeout, const bool& done) {
  return RunUntil(fIo, fSocket, timeout, done);
}

std::string THttpClientPeer::Handshake(std::chrono::milliseconds timeout) {
  bool done = false;
  boost::system::error_code result;
  fTls->async_handshake(asio::ssl::stream_base::client, [&](const boost::system::error_code& ec) {
    result = ec;
    done = true;
  });
  if (!RunFor(timeout, done)) return "handshake timed out";
  // A failure reads as the error's message followed by its numeric code in parentheses; success is
  // the empty string.
  return result ? result.message() + " (" + std::to_string(result.value()) + ")" : std::string();
}

std::optional<THttpReply> THttpClientPeer::Exchange(const std::string& rawRequest, bool head,
                                              std::chrono::milliseconds timeout) {
  bool done = false;
  boost::system::error_code result;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u * 1024u * 1024u);
  // A reply to HEAD carries no body even when it states a Content-Length, so the parser is told to
  // skip it.
  parser.skip(head);
  auto onRead = [&](const boost::system::error_code& ec, std::size_t) {
    result = ec;
    done = true;
  };
  // The read is started from the write's handler, so both steps complete within one RunFor; buffer
  // and parser are locals captured by reference.
  auto onWrite = [&](const boost::system::error_code& ec, std::size_t) {
    if (ec) {
      result = ec;
      done = true;
      return;
    }
    if (fTls)
      http::async_read(*fTls, buffer, parser, onRead);
    else
      http::async_read(fSocket, buffer, parser, onRead);
  };
  if (fTls)
    asio::async_write(*fTls, asio::buffer(rawRequest), onWrite);
  else
    asio::async_write(fSocket, asio::buffer(rawRequest), onWrite);
  // Nullopt on time-out or any error, including the server closing before a whole reply.
  if (!RunFor(timeout, done) || result) return std::nullopt;
  const auto& response = parser.get();
  THttpReply reply;
  reply.Status = static_cast<int>(response.result_int());
  // Empty when the reply has no Content-Type.
  reply.ContentType = std::string(response[http::field::content_type]);
  reply.Body = response.body();
  reply.KeepAlive = response.keep_alive();
  return reply;
}

// Reads and discards until any read error, end of stream or reset alike, which counts as closed;
// false once the deadline passes first.
bool THttpClientPeer::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    bool done = false;
    boost::system::error_code result;
    char block[4096];
    auto onRead = [&](const boost::system::error_code& ec, std::size_t) {
      result = ec;
      done = true;
    };
    if (fTls)
      fTls->async_read_some(asio::buffer(block), onRead);
    else
      fSocket.async_read_some(asio::buffer(block), onRead);
    if (!RunFor(left, done)) return false;
    if (result) return true;
  }
}

// Example: body "<a/>" gives "Content-Length: 4"; an empty contentType leaves out the Content-Type
// line.
std::string MakePost(const std::string& body, const std::string& contentType, bool keepAlive) {
  std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
  if (!keepAlive) request += "Connection: close\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return request;
}
