#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestCertificate.h"

// Server peers for the client's sender tests: each listens on 127.0.0.1, port 0, and serves
// its connections one after the other on a thread of its own. Blocking calls on the
// peer's thread are ended by shutting the sockets down when the peer is destroyed,
// so no test can hang on a peer.

// A one-shot signal between a test and a peer's script; waits are bounded.
class TLatch {
 public:
  void Open();
  // False when the latch stayed closed for timeoutMs.
  bool Wait(int timeoutMs = 10000);

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
};

// Sockets a peer's thread may be blocked on, shut down from the test's thread.
class TSocketRegistry {
 public:
  void Add(int handle);
  void Remove(int handle);
  void ShutdownAll();
  bool Stopping();

 private:
  std::mutex fLock;
  std::vector<int> fHandles;
  bool fStopping = false;
};

// One accepted TCP connection of a framed peer.
class TFramedPeerConnection {
 public:
  explicit TFramedPeerConnection(boost::asio::ip::tcp::socket& socket);

  // The text of the next request frame (empty optional when the client closed).
  std::optional<std::string> ReadFrame();
  // The raw bytes up to and including the next ETX.
  std::string ReadRawFrame();
  // Raw bytes, control characters included; errors are ignored.
  void Write(const std::string& bytes);
  // Reads raw blocks and writes each straight back until the client closes.
  void EchoBlocks();
  // True when the client closed the connection (reads up to timeoutMs).
  bool WaitClosed(int timeoutMs = 10000);
  void Close();

 private:
  boost::asio::ip::tcp::socket& fSocket;
  std::string fPending;
};

using TFramedScript = std::function<void(TFramedPeerConnection&)>;

// Runs the script once per accepted connection, up to the number of scripts given.
class TFramedServerPeer {
 public:
  explicit TFramedServerPeer(std::vector<TFramedScript> scripts);
  ~TFramedServerPeer();

  unsigned short Port() const { return fPort; }
  int Accepted();

 private:
  void Serve();

  boost::asio::io_context fIo;
  boost::asio::ip::tcp::acceptor fAcceptor;
  unsigned short fPort = 0;
  std::vector<TFramedScript> fScripts;
  TSocketRegistry fSockets;
  std::mutex fLock;
  int fAccepted = 0;
  std::thread fThread;
};

namespace http = boost::beast::http;

using THttpRequest = http::request<http::string_body>;
using THttpResponse = http::response<http::string_body>;

struct TSeenRequest {
  int Connection = 0;  // 1 for the first accepted connection
  int TlsVersion = 0;  // the negotiated version (TLS1_2_VERSION, ...); 0 on plain HTTP
  THttpRequest Request;
};

struct TTlsSetup {
  TTestCertificate Certificate;
  int MinVersion = 0;  // 0: OpenSSL's default
  int MaxVersion = 0;
  bool AllowLegacy = false;  // security level 0, so TLS 1.0 and 1.1 can be offered
  std::string Ciphers = "";  // the TLS 1.2 suites accepted; empty: OpenSSL's default
};

// An HTTP or HTTPS server that answers every request through a handler.
class THttpServerPeer {
 public:
  using THandler = std::function<THttpResponse(const THttpRequest&)>;

  THttpServerPeer(THandler handler, std::optional<TTlsSetup> tls = std::nullopt);
  ~THttpServerPeer();

  unsigned short Port() const { return fPort; }
  std::string Url(const std::string& target = "/") const;
  std::vector<TSeenRequest> Seen();
  int Connections();
  int FailedHandshakes();
  // Closes each connection right after its reply even when it promised to keep it.
  void SetCloseAfterReply(bool close) { fCloseAfterReply = close; }

 private:
  void Serve();
  template <class Stream>
  void ServeConnection(Stream& stream, int connection, int tlsVersion);

  THandler fHandler;
  std::optional<TTlsSetup> fTls;
  boost::asio::io_context fIo;
  boost::asio::ip::tcp::acceptor fAcceptor;
  unsigned short fPort = 0;
  TSocketRegistry fSockets;
  std::mutex fLock;
  std::vector<TSeenRequest> fSeen;
  int fConnections = 0;
  int fFailedHandshakes = 0;
  bool fCloseAfterReply = false;
  std::thread fThread;
};

// A reply with status, body and content type, as the handler gives it back.
THttpResponse MakeReply(const THttpRequest& request, http::status status, std::string body,
                        const std::string& contentType = "text/xml; charset=utf-8");
