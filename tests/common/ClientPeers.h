#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

using namespace std::chrono_literals;

// The test side of a framed TCP connection; every wait is bounded.
class TFramedClientPeer {
 public:
  explicit TFramedClientPeer(int port, const std::string& host = "127.0.0.1");

  bool Connected() const { return fConnected; }
  // Writes the bytes as they are; false when the write failed or timed out.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = 10s);
  // The text of the next reply frame, or nullopt on time-out or end of the connection.
  std::optional<std::string> ReadFrame(std::chrono::milliseconds timeout = 5s);
  // Reads until the server ends the connection; false on time-out.
  bool WaitClosed(std::chrono::milliseconds timeout = 5s);
  // Bytes received and not yet taken by ReadFrame.
  const std::string& Pending() const { return fPending; }

 private:
  // Reads one block into fPending; false on time-out, error or end.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  boost::asio::io_context fIo;
  boost::asio::ip::tcp::socket fSocket;
  std::string fPending;
  bool fConnected = false;
  bool fClosed = false;
};

struct THttpReply {
  int Status = 0;
  std::string ContentType;
  std::string Body;
  bool KeepAlive = false;
};

// The test side of an HTTP or HTTPS connection: raw request bytes out, a parsed
// reply back; every wait is bounded.
class THttpClientPeer {
 public:
  // tlsVersion 0: plain HTTP; otherwise the one TLS version offered, with the
  // given suites (OpenSSL's default when empty).
  THttpClientPeer(int port, int tlsVersion = 0, const std::string& ciphers = "");
  ~THttpClientPeer();

  bool Connected() const { return fConnected; }
  // The TLS handshake; the error's text when it failed, empty when it succeeded.
  std::string Handshake(std::chrono::milliseconds timeout = 5s);
  // Writes the request and reads one reply; nullopt when none came.
  std::optional<THttpReply> Exchange(const std::string& rawRequest, bool head = false,
                                     std::chrono::milliseconds timeout = 10s);
  // Reads until the server ends the connection; false on time-out.
  bool WaitClosed(std::chrono::milliseconds timeout = 5s);

 private:
  bool RunFor(std::chrono::milliseconds timeout, const bool& done);

  boost::asio::io_context fIo;
  boost::asio::ip::tcp::socket fSocket;
  std::unique_ptr<boost::asio::ssl::context> fTlsContext;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> fTls;
  bool fConnected = false;
};

// A POST with the given body and optional content type, HTTP/1.1.
std::string MakePost(const std::string& body, const std::string& contentType = "text/xml",
                     bool keepAlive = true);
