#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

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

// One start of a listener. Connection threads share it, so its sockets and its
// stop flag stay valid until the last of them ends, also after Stop or a restart.
struct TListenerRun : std::enable_shared_from_this<TListenerRun> {
  TListenerKind Kind = TListenerKind::Tcp;
  TServerContext Context;  // its Stopping points at Stopping below
  TRequestHandler Handler;
  std::shared_ptr<asio::ssl::context> Tls;
  std::shared_ptr<TConnectionThreads> Threads;
  std::atomic<bool> Stopping{false};
  asio::io_context Io;
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;

  // Registers an accepted socket so that Stop can end it; false once stopping.
  bool AddConnection(tcp::socket& socket, std::uint64_t& id);
  // Called before the socket closes, so Stop never touches a reused descriptor.
  void RemoveConnection(std::uint64_t id);
  // Sets Stopping and shuts every open connection down; blocked reads return at once.
  void CloseConnections();
  // Logs an error block ("Exception: " or "Listen Exception: " before the message).
  void LogErrorBlock(const std::string& prefix, const std::string& message);

 private:
  std::mutex fConnectionsLock;
  std::map<std::uint64_t, tcp::socket::native_handle_type> fConnections;
  std::uint64_t fNextId = 0;
};

// The peer's numeric address; an IPv4 peer on the dual-stack socket shows as IPv4.
std::string FormatPeerAddress(const tcp::endpoint& peer);

// Serve one accepted connection until it ends; both log its end as the listener does.
void ServeTcpConnection(TListenerRun& run, tcp::socket& socket, const std::string& peer);
void ServeHttpConnection(TListenerRun& run, tcp::socket& socket, const std::string& peer);

// The HTTPS listener's TLS 1.2 context from PEM files; throws EProtocolError.
std::shared_ptr<asio::ssl::context> MakeServerTlsContext(const TTlsFiles& tls);

}  // namespace kitnet
