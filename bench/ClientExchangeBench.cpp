// A framed exchange of a 10 MiB request and a 10 MiB reply over loopback through
// TFramedConnection, beside a plain socket copy of the same bytes in both directions.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FrameReceiver.h"
#include "FramedConnection.h"
#include "HttpClient.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Both texts are exactly this many bytes (10485760), which FramedExchange checks on the reply it
// receives.
constexpr std::size_t kTextSize = 10u * 1024u * 1024u;

std::string MakeText(char seed) {
  // Each line carries the seed character and some non-ASCII bytes, so the two directions carry
  // different payloads.
  std::string line = "<item><id>" + std::string(1, seed) +
                     "</id><name>Gr\xC3\xBC\xC3\x9F"
                     "e</name></item>\r\n";
  std::string text;
  text.reserve(kTextSize);
  while (text.size() + line.size() <= kTextSize) text += line;
  // The loop stops once another whole line would not fit, leaving fewer bytes than one line, which
  // are filled with spaces to reach kTextSize exactly.
  text.append(kTextSize - text.size(), ' ');
  return text;
}

// Serves one connection on 127.0.0.1 until the client closes it.
class TBenchPeer {
 public:
  using TServe = std::function<void(tcp::socket&)>;

  // Binding to port 0 lets the system pick a free port; the acceptor listens from construction, so
  // a client may connect before the thread reaches accept.
  explicit TBenchPeer(TServe serve)
      : fAcceptor(fIo, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Only one connection is ever accepted; if accept fails, serve is never called and the thread
    // simply ends.
    fThread = std::thread([this, serve] {
      tcp::socket socket(fIo);
      error_code ec;
      fAcceptor.accept(socket, ec);
      if (!ec) serve(socket);
    });
  }
  // Blocks until serve returns, which in both benchmarks happens only after the client side has
  // closed its socket.
  ~TBenchPeer() { fThread.join(); }

  unsigned short Port() const { return fAcceptor.local_endpoint().port(); }

 private:
  // Declared before fAcceptor so it is constructed first; the acceptor is built on it.
  asio::io_context fIo;
  tcp::acceptor fAcceptor;
  std::thread fThread;
};

void FramedExchange(benchmark::State& state) {
  const std::string request = MakeText('q');
  // The reply frame is encoded once, so the peer's work per exchange is one write.
  const std::string replyFrame = EncodeFrame(MakeText('r'));
  TBenchPeer peer([&](tcp::socket& socket) {
    std::vector<char> block(256 * 1024);
    for (;;) {
      error_code ec;
      std::size_t n = socket.read_some(asio::buffer(block), ec);
      if (ec) return;
      // The request is not parsed: any block that holds the frame-end byte triggers one whole
      // reply frame.
      if (std::memchr(block.data(), kEtx, n) != nullptr) {
        asio::write(socket, asio::buffer(replyFrame), ec);
        if (ec) return;
      }
    }
  });
  TFramedConnection connection;
  connection.Connect("127.0.0.1", peer.Port());
  std::size_t replySize = 0;
  for (auto _ : state) {
    std::string reply = connection.ExchangeFramed(request, 20000);
    replySize = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  connection.Disconnect();
  // Only the last reply is checked; its size is the payload after the framing is removed.
  if (replySize != kTextSize) state.SkipWithError("reply has the wrong size");
  // Counts both directions, 2 × 10 MiB per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kTextSize);
}

void PlainSocketCopy(benchmark::State& state) {
  const std::string request = MakeText('q');
  const std::string reply = MakeText('r');
  TBenchPeer peer([&](tcp::socket& socket) {
    // With no framing, each side reads exactly kTextSize bytes, so the two stay in lockstep only
    // because both know the size.
    std::string incoming(kTextSize, '\0');
    for (;;) {
      error_code ec;
      asio::read(socket, asio::buffer(incoming), ec);
      if (ec) return;
      asio::write(socket, asio::buffer(reply), ec);
      if (ec) return;
    }
  });
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer.Port()));
  std::string incoming(kTextSize, '\0');
  for (auto _ : state) {
    asio::write(socket, asio::buffer(request));
    asio::read(socket, asio::buffer(incoming));
    benchmark::DoNotOptimize(incoming.data());
  }
  socket.close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kTextSize);
}

// Real time is used because the peer's work runs on another thread, which the main thread's CPU
// time would miss.
BENCHMARK(FramedExchange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainSocketCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
