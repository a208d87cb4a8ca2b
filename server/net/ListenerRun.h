#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "FreedMemoryReturn.h"
#include "Listeners.h"

namespace kitnet {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The connection threads of one listener, across its starts. Each is joined once
// it has ended, so none outlives the listener unnoticed (a thread still running
// at program exit would race the TLS library's clean-up).
class TConnectionThreads : public std::enable_shared_from_this<TConnectionThreads> {
 public:
  // Runs task on a new thread; throws std::system_error when none can be made.
  void Launch(std::function<void()> task);
  std::size_t Count() const;
  // Waits at most timeout for every thread to end and joins them; true when they have.
  bool WaitAllEnded(std::chrono::milliseconds timeout);
  // Lets the threads that still run go on alone.
  void DetachAll();

 private:
  void Finish(std::thread::id id);
  void JoinFinished(std::unique_lock<std::mutex>& guard);

  mutable std::mutex fLock;
  std::condition_variable fEnded;
  std::map<std::thread::id, std::thread> fRunning;
  std::vector<std::thread> fFinished;
};

// An accepted socket that its connection thread serves with blocking calls and
// waits of its own: every read and write polls the one descriptor, so a wait
// ends at its bound or as soon as Stop shuts the socket down, and a connection
// costs no event loop and no descriptor beyond the socket. Beast and
// asio::ssl::stream take it as a synchronous stream.
class TPollSocket {
 public:
  using executor_type = asio::io_context::executor_type;
  using lowest_layer_type = TPollSocket;
  using TClock = std::chrono::steady_clock;

  // Takes over handle, a blocking connected socket; the executor only serves
  // the timers asio::ssl::stream keeps for its asynchronous calls.
  TPollSocket(int handle, executor_type executor);
  ~TPollSocket();
  TPollSocket(const TPollSocket&) = delete;
  TPollSocket& operator=(const TPollSocket&) = delete;

  int Handle() const { return fHandle; }
  // Every wait ends by then (TClock::time_point::max(): no deadline).
  void SetDeadline(TClock::time_point deadline) { fDeadline = deadline; }
  // Longest wait for a read to bring a byte, and for a write to take one; zero: no bound.
  void SetReadLimit(std::chrono::milliseconds limit) { fReadLimit = limit; }
  void SetWriteLimit(std::chrono::milliseconds limit) { fWriteLimit = limit; }
  // Lets a read wait in the kernel, for at most limit, whenever the deadline is at
  // least that far off: one call instead of a poll and a read.
  void SetKernelReadLimit(std::chrono::milliseconds limit);

  template <class TBuffers>
  std::size_t read_some(const TBuffers& buffers, boost::system::error_code& ec) {
    TVector vector = Gather(buffers);
    return Transfer(vector, true, ec);
  }
  template <class TBuffers>
  std::size_t read_some(const TBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t size = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return size;
  }
  template <class TBuffers>
  std::size_t write_some(const TBuffers& buffers, boost::system::error_code& ec) {
    TVector vector = Gather(buffers);
    return Transfer(vector, false, ec);
  }
  template <class TBuffers>
  std::size_t write_some(const TBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t size = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return size;
  }

  executor_type get_executor() { return fExecutor; }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }

 private:
  static constexpr std::size_t kMaxPieces = 16;
  struct TVector {
    iovec Pieces[kMaxPieces];
    int Count = 0;
    std::size_t Size = 0;
  };

  template <class TBuffers>
  static TVector Gather(const TBuffers& buffers) {
    TVector vector;
    auto end = asio::buffer_sequence_end(buffers);
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != end && vector.Count < int(kMaxPieces); ++it) {
      auto buffer = *it;
      if (buffer.size() == 0) continue;
      vector.Pieces[vector.Count++] =
          iovec{const_cast<void*>(static_cast<const void*>(buffer.data())), buffer.size()};
      vector.Size += buffer.size();
    }
    return vector;
  }

  std::size_t Transfer(TVector& vector, bool reading, boost::system::error_code& ec);
  // Waits until the socket is ready for events or a bound runs out (timed_out).
  bool WaitReady(short events, std::chrono::milliseconds limit, boost::system::error_code& ec);

  int fHandle;
  executor_type fExecutor;
  TClock::time_point fDeadline = TClock::time_point::max();
  std::chrono::milliseconds fReadLimit{0};
  std::chrono::milliseconds fWriteLimit{0};
  std::chrono::milliseconds fKernelReadLimit{0};
  bool fWroteLast = false;
};

// One start of a listener. Connection threads share it, so its sockets and its
// stop flag stay valid until the last of them ends, also after Stop or a restart.
struct TListenerRun : std::enable_shared_from_this<TListenerRun> {
  TListenerKind Kind = TListenerKind::Tcp;
  TServerContext Context;  // its Stopping points at Stopping below
  TRequestHandler Handler;
  TListenerOptions Options;
  std::shared_ptr<asio::ssl::context> Tls;
  std::shared_ptr<TConnectionThreads> Threads;
  std::atomic<bool> Stopping{false};
  // Never run: it owns the listening sockets and lends its executor to the
  // connections' TLS streams, so all of them share its few descriptors.
  asio::io_context Io;
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  int WakeHandle = -1;  // an eventfd: Stop writes it to end the accept thread's wait

  ~TListenerRun();
  // Registers an accepted socket so that Stop can end it; false once stopping.
  bool AddConnection(int handle, std::uint64_t& id);
  // Called before the socket closes, so Stop never touches a reused descriptor.
  void RemoveConnection(std::uint64_t id);
  // Sets Stopping and shuts every open connection down; blocked reads return at once.
  void CloseConnections();
  // Logs an error block ("Exception: " or "Listen Exception: " before the message).
  void LogErrorBlock(const std::string& prefix, const std::string& message);

 private:
  std::mutex fConnectionsLock;
  std::map<std::uint64_t, int> fConnections;
  std::uint64_t fNextId = 0;
};

// The peer's numeric address; an IPv4 peer on the dual-stack socket shows as IPv4.
std::string FormatPeerAddress(const tcp::endpoint& peer);

// Logs text between two rule lines ("----------", "==========") in one hand-over,
// so that fifty connections take the log's lock a third as often; the lines are
// the same as from three.
void LogBetweenRules(const TServerContext& context, const std::string& rule,
                     const std::string& text);

// Called after each exchange: the program's TFreedMemoryReturn, if its main made
// one, hands freed memory back once a second passes without an exchange.
using ::ReturnFreedMemoryWhenQuiet;

// "60 s" or "250 ms", for the log lines that name a bound.
std::string DescribeSpan(std::chrono::milliseconds span);

// Serve one accepted connection until it ends; both log its end as the listener does.
void ServeTcpConnection(TListenerRun& run, TPollSocket& socket, const std::string& peer);
void ServeHttpConnection(TListenerRun& run, TPollSocket& socket, const std::string& peer);

// The HTTPS listener's TLS 1.2 context from PEM files; throws EProtocolError.
std::shared_ptr<asio::ssl::context> MakeServerTlsContext(const TTlsFiles& tls);

}  // namespace kitnet
