#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "ConnectionThreads.h"
#include "Listeners.h"
#include "LogBlocks.h"
#include "ServerTls.h"

namespace kitnet {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// An open connection as the accept thread sees it. Its thread alone writes
// IdleSince, without a lock; the accept thread reads it under the list's lock.
struct TListenerConnection {
  static constexpr std::int64_t kBusy = 0;
  static constexpr std::int64_t kEvicted = -1;

  std::uint64_t Id = 0;
  int Handle = -1;
  std::string Peer;
  // Since when (steady clock, ns) the connection waits for the next request with
  // nothing of it received; kBusy while a request is under way.
  std::atomic<std::int64_t> IdleSince{kBusy};
  // How the connection came to its end, for the structured log: the fault that
  // ended it ("reset"), or the request whose answer failed (kept when a sink listens).
  std::string EndingFault;
  std::string FailedRequest;

  // The connection waits for its next request from now on.
  void EnterIdle();
  // A request has started; false when the connection was closed to admit another.
  bool LeaveIdle();
  bool Evicted() const { return IdleSince.load() == kEvicted; }
};

// One start of a listener. Connection threads share it, so its sockets and its
// stop flag stay valid until the last of them ends, also after Stop or a restart.
struct TListenerRun : std::enable_shared_from_this<TListenerRun> {
  using TConnection = TListenerConnection;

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
  // Registers an accepted socket so that Stop can end it; nullptr once stopping.
  TConnection* AddConnection(int handle, const std::string& peer);
  // Called before the socket closes, so Stop never touches a reused descriptor.
  void RemoveConnection(TConnection* connection);
  // Connections that count against MaxConnections: the threads still running,
  // less those closed to admit another that have not ended yet.
  std::size_t CountedConnections() const;
  // Shuts down the connection that has waited for a request the longest and
  // returns its peer and idle time; nullopt when every connection is busy.
  struct TEviction {
    std::string Peer;
    std::chrono::milliseconds IdledFor;
  };
  std::optional<TEviction> EvictLongestIdle();
  // Connections with a request under way: read in part, being answered or waiting
  // (a payment, a rule's delay).
  std::size_t BusyConnections() const;
  // Sets Stopping and shuts every open connection down; blocked reads return at once.
  void CloseConnections();
  // Logs an error block ("Exception: " or "Listen Exception: " before the message).
  void LogErrorBlock(const std::string& prefix, const std::string& message);

 private:
  mutable std::mutex fConnectionsLock;
  std::map<std::uint64_t, TConnection> fConnections;
  std::uint64_t fNextId = 0;
  std::atomic<std::size_t> fEvicting{0};
};

}  // namespace kitnet
