#include "Listeners.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>

#include "ConnectionService.h"
#include "ConnectionText.h"
#include "ListenerRun.h"
#include "FreedMemoryReturn.h"
#include "PollSocket.h"
#include "ProtocolError.h"
#include "TextBudget.h"

namespace kitnet {

namespace {

// Serves one accepted connection on its own thread; the thread keeps the run alive.
void RunConnection(const std::shared_ptr<TListenerRun>& run, int handle, const std::string& peer) {
  TPollSocket socket(handle, run->Io.get_executor());
  socket.SetWriteLimit(run->Options.WriteTimeout);
  // Registered here rather than at accept, so the socket closes only after it
  // has left the list; a connection that comes in while stopping is closed unserved.
  if (TListenerRun::TConnection* connection = run->AddConnection(handle, peer)) {
    int noDelay = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    try {
      if (run->Options.Serve)
        run->Options.Serve(*run, *connection, socket);
      else if (run->Kind == TListenerKind::Tcp)
        ServeTcpConnection(*run, *connection, socket);
      else
        ServeHttpConnection(*run, *connection, socket);
    } catch (const std::exception&) {
      // Only trouble outside the exchange itself gets here (a failing log sink, no
      // memory left); the connection then ends without a word.
    }
    run->RemoveConnection(connection);
  }
  ::shutdown(handle, SHUT_RDWR);
}

std::string PeerOf(const sockaddr_storage& address, socklen_t size) {
  tcp::endpoint peer;
  if (size > peer.capacity()) return "?";
  std::memcpy(peer.data(), &address, size);
  peer.resize(size);
  return FormatPeerAddress(peer);
}

// Waits the retry delay, or less when Stop comes first.
void PauseAccepting(TListenerRun& run) {
  pollfd wake{run.WakeHandle, POLLIN, 0};
  ::poll(&wake, 1, static_cast<int>(run.Options.AcceptRetryDelay.count()));
}

// At the connection cap a new connection takes the place of the one that has
// waited longest for a request, as nginx reclaims idle keep-alive connections;
// only when every connection is busy is the new one refused. False: refused.
bool MakeRoom(TListenerRun& run, const std::string& peer) {
  const std::size_t cap = run.Options.MaxConnections;
  if (run.CountedConnections() < cap) return true;
  auto log = [&](const std::string& line) {
    if (run.Context.AddLogLine) run.Context.AddLogLine(line);
  };
  if (auto evicted = run.EvictLongestIdle()) {
    const auto idle = evicted->IdledFor >= std::chrono::seconds(1)
                          ? std::chrono::floor<std::chrono::seconds>(evicted->IdledFor)
                          : evicted->IdledFor;
    log(evicted->Peer + " Closed after " + DescribeSpan(idle) + " without a request: " +
        std::to_string(cap) + " connections are open and " + peer + " is admitted");
    return true;
  }
  log(peer + " Refused: " + std::to_string(cap) + " connections are open");
  return false;
}

// Accepts until Stop and never gives up: a failed accept (no descriptors left, no
// memory, no thread) is logged once for the whole burst of failures, and the
// listener pauses briefly and goes on, so it answers again as soon as it can.
void AcceptConnections(const std::shared_ptr<TListenerRun>& run) {
  std::vector<pollfd> waits;
  for (auto& acceptor : run->Acceptors) waits.push_back({acceptor->native_handle(), POLLIN, 0});
  waits.push_back({run->WakeHandle, POLLIN, 0});
  bool failing = false;
  auto fail = [&](const std::string& message) {
    if (!failing) run->LogErrorBlock("Listen Exception: ", message);
    failing = true;
    PauseAccepting(*run);
  };
  while (!run->Stopping.load()) {
    try {
      if (::poll(waits.data(), waits.size(), -1) < 0) {
        if (errno != EINTR) fail(std::strerror(errno));
        continue;
      }
      if (waits.back().revents != 0) break;
      for (std::size_t i = 0; i + 1 < waits.size() && !run->Stopping.load(); ++i) {
        if (waits[i].revents == 0) continue;
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        // Blocking: a read nothing bounds waits in the kernel; every other call
        // passes MSG_DONTWAIT and waits in poll with its bound.
        int handle =
            ::accept4(waits[i].fd, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
        if (handle < 0) {
          // A connection that the peer dropped before it was taken is no failure.
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
              errno == EPROTO)
            continue;
          fail(std::strerror(errno));
          break;
        }
        const std::string peer = PeerOf(address, size);
        if (!MakeRoom(*run, peer)) {
          ::close(handle);
          continue;
        }
        try {
          run->Threads->Launch([run, handle, peer] { RunConnection(run, handle, peer); });
          failing = false;
        } catch (const std::system_error& error) {
          ::close(handle);
          fail(error.what());
        }
      }
    } catch (const std::exception& error) {
      fail(error.what());
    }
  }
}

// Opens the listening socket: one dual-stack IPv6 socket for all addresses, or
// IPv4 alone where the system has no IPv6.
void OpenAcceptors(TListenerRun& run, int port) {
  const std::string portText = std::to_string(port);
  auto fail = [&](const boost::system::error_code& ec) {
    if (ec == asio::error::address_in_use)
      throw EProtocolError("Port " + portText + " is already in use.");
    throw EProtocolError("Cannot listen on port " + portText + ": " + ec.message());
  };
  auto open = [&](const tcp::endpoint& endpoint, bool dualStack, boost::system::error_code& ec) {
    auto acceptor = std::make_unique<tcp::acceptor>(run.Io);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec && dualStack) acceptor->set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) run.Acceptors.push_back(std::move(acceptor));
  };
  const auto portNumber = static_cast<unsigned short>(port);
  boost::system::error_code ec;
  if (!run.Options.BindAddress.empty()) {
    const asio::ip::address address = asio::ip::make_address(run.Options.BindAddress, ec);
    if (ec)
      throw EProtocolError("Cannot listen on " + run.Options.BindAddress + ": it is no IP address.");
    open(tcp::endpoint(address, portNumber), false, ec);
    if (ec) fail(ec);
    return;
  }
  open(tcp::endpoint(asio::ip::address_v6::any(), portNumber), true, ec);
  if (!ec) return;
  if (ec == asio::error::address_in_use) fail(ec);
  ec.clear();
  open(tcp::endpoint(asio::ip::address_v4::any(), portNumber), false, ec);
  if (ec) fail(ec);
}

}  // namespace
}  // namespace kitnet

using namespace kitnet;

struct TListener::TImpl {
  TListenerKind Kind;
  TServerContext Context;
  TRequestHandler Handler;
  TListenerOptions Options;
  std::shared_ptr<TConnectionThreads> Threads = std::make_shared<TConnectionThreads>();
  mutable std::mutex Lock;  // Start and Stop against Active and Port from any thread
  std::shared_ptr<TListenerRun> Run;
  std::thread AcceptThread;
  int BoundPort = 0;
  bool Accepting = false;
  // Used when the options give none.
  std::unique_ptr<TTextBudget> OwnTextBudget;
  std::unique_ptr<TLargeDocumentGate> OwnLargeDocuments;
};

TListener::TListener(TListenerKind kind, TServerContext context)
    : TListener(kind, std::move(context), TRequestHandler(HandleRequest)) {}

TListener::TListener(TListenerKind kind, TServerContext context, TRequestHandler handler,
                     TListenerOptions options)
    : fImpl(std::make_unique<TImpl>()) {
  fImpl->Kind = kind;
  fImpl->Options = options;
  if (!fImpl->Options.TextBudget) {
    fImpl->OwnTextBudget = std::make_unique<TTextBudget>();
    fImpl->Options.TextBudget = fImpl->OwnTextBudget.get();
  }
  if (!fImpl->Options.LargeDocuments) {
    fImpl->OwnLargeDocuments = std::make_unique<TLargeDocumentGate>();
    fImpl->Options.LargeDocuments = fImpl->OwnLargeDocuments.get();
  }
  fImpl->Context = std::move(context);
  fImpl->Handler = std::move(handler);
}

TListener::~TListener() {
  Stop();
  // What the connections use (the context's log, tabs, rules and terminal, the
  // program's memory return) belongs to the listener's owner and goes after it, so
  // every connection must have left first. Stopped connections end within moments (a
  // payment wait and a rule's delay look at the stop flag every 100 ms).
  while (!fImpl->Threads->WaitAllEnded(std::chrono::seconds(1))) {
  }
}

void TListener::Start(int port, const TTlsFiles& tls) {
  if (Active()) return;
  if (port < 0 || port > 65535)
    throw EProtocolError("Port " + std::to_string(port) + " is not a port number (0 to 65535).");
  auto run = std::make_shared<TListenerRun>();
  run->Kind = fImpl->Kind;
  run->Context = fImpl->Context;
  run->Context.Stopping = &run->Stopping;
  run->Context.Listener = ListenerName(fImpl->Kind);
  run->Handler = fImpl->Handler;
  run->Options = fImpl->Options;
  run->Threads = fImpl->Threads;
  // Built without the lock: reading the key may ask the window for the pass
  // phrase, and the window may look at the listener meanwhile.
  if (fImpl->Kind == TListenerKind::Https) run->Tls = MakeServerTlsContext(tls);
  OpenAcceptors(*run, port);
  boost::system::error_code ec;
  tcp::endpoint local = run->Acceptors.front()->local_endpoint(ec);
  if (ec)
    throw EProtocolError("Cannot listen on port " + std::to_string(port) + ": " + ec.message());
  for (auto& acceptor : run->Acceptors) acceptor->native_non_blocking(true, ec);
  run->WakeHandle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ec || run->WakeHandle < 0)
    throw EProtocolError("Cannot listen on port " + std::to_string(port) + ": " +
                         (ec ? ec.message() : std::string(std::strerror(errno))));

  std::lock_guard<std::mutex> guard(fImpl->Lock);
  if (fImpl->Run) return;  // started from elsewhere in the meantime; this run's sockets close
  try {
    fImpl->AcceptThread = std::thread([run] { AcceptConnections(run); });
  } catch (const std::system_error& error) {
    throw EProtocolError(std::string("Cannot start the listening thread: ") + error.what());
  }
  fImpl->BoundPort = local.port();
  fImpl->Accepting = true;
  fImpl->Run = std::move(run);
}

void TListener::Stop() {
  std::lock_guard<std::mutex> guard(fImpl->Lock);
  if (!fImpl->Run) return;
  TListenerRun& run = *fImpl->Run;
  run.CloseConnections();
  // The listening thread only accepts and hands over, so joining it is quick;
  // connection threads are not joined: one may sit in a payment wait.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(run.WakeHandle, &one, sizeof one);
  if (fImpl->AcceptThread.joinable()) fImpl->AcceptThread.join();
  boost::system::error_code ec;
  for (auto& acceptor : run.Acceptors) acceptor->close(ec);
  fImpl->Run.reset();
  fImpl->BoundPort = 0;
  fImpl->Accepting = false;
}

void TListener::StopAccepting() {
  std::lock_guard<std::mutex> guard(fImpl->Lock);
  if (!fImpl->Run) return;
  TListenerRun& run = *fImpl->Run;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(run.WakeHandle, &one, sizeof one);
  if (fImpl->AcceptThread.joinable()) fImpl->AcceptThread.join();
  boost::system::error_code ec;
  for (auto& acceptor : run.Acceptors) acceptor->close(ec);
  fImpl->Accepting = false;
}

std::size_t TListener::BusyConnections() const {
  std::lock_guard<std::mutex> guard(fImpl->Lock);
  return fImpl->Run ? fImpl->Run->BusyConnections() : 0;
}

bool TListener::Active() const {
  std::lock_guard<std::mutex> guard(fImpl->Lock);
  return fImpl->Run != nullptr;
}

bool TListener::Accepting() const {
  std::lock_guard<std::mutex> guard(fImpl->Lock);
  return fImpl->Accepting;
}

int TListener::Port() const {
  std::lock_guard<std::mutex> guard(fImpl->Lock);
  return fImpl->BoundPort;
}

std::size_t TListener::OpenConnections() const {
  return fImpl->Threads->Count();
}

const char* ListenerName(TListenerKind kind) {
  switch (kind) {
    case TListenerKind::Tcp:
      return "tcp";
    case TListenerKind::Http:
      return "http";
    case TListenerKind::Https:
      break;
  }
  return "https";
}

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

bool TListener::WaitConnectionsEnded(std::chrono::milliseconds timeout) const {
  return fImpl->Threads->WaitAllEnded(timeout);
}
