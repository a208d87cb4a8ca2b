#include "Listeners.h"

#include <sys/socket.h>

#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "ListenerRun.h"
#include "ProtocolError.h"

namespace kitnet {

void TConnectionThreads::Launch(std::function<void()> task) {
  std::unique_lock<std::mutex> guard(fLock);
  JoinFinished(guard);
  // The new thread's Finish waits for this lock, so it always finds itself listed.
  std::thread thread([self = shared_from_this(), task = std::move(task)]() mutable {
    {
      std::function<void()> run = std::move(task);
      run();
    }
    self->Finish(std::this_thread::get_id());
  });
  std::thread::id id = thread.get_id();
  fRunning.emplace(id, std::move(thread));
}

void TConnectionThreads::Finish(std::thread::id id) {
  std::lock_guard<std::mutex> guard(fLock);
  auto found = fRunning.find(id);
  if (found == fRunning.end()) return;
  fFinished.push_back(std::move(found->second));
  fRunning.erase(found);
  if (fRunning.empty()) fEnded.notify_all();
}

void TConnectionThreads::JoinFinished(std::unique_lock<std::mutex>& guard) {
  std::vector<std::thread> finished;
  finished.swap(fFinished);
  guard.unlock();
  // These have left their task; joining waits only for the thread's own exit.
  for (std::thread& thread : finished) thread.join();
  guard.lock();
}

std::size_t TConnectionThreads::Count() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fRunning.size();
}

bool TConnectionThreads::WaitAllEnded(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(fLock);
  bool ended = fEnded.wait_for(guard, timeout, [this] { return fRunning.empty(); });
  JoinFinished(guard);
  return ended;
}

void TConnectionThreads::DetachAll() {
  std::unique_lock<std::mutex> guard(fLock);
  JoinFinished(guard);
  for (auto& [id, thread] : fRunning) thread.detach();
}

bool TListenerRun::AddConnection(tcp::socket& socket, std::uint64_t& id) {
  std::lock_guard<std::mutex> guard(fConnectionsLock);
  if (Stopping.load()) return false;
  id = ++fNextId;
  fConnections.emplace(id, socket.native_handle());
  return true;
}

void TListenerRun::RemoveConnection(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(fConnectionsLock);
  fConnections.erase(id);
}

void TListenerRun::CloseConnections() {
  std::lock_guard<std::mutex> guard(fConnectionsLock);
  Stopping.store(true);
  // A shutdown wakes the connection's blocked read or write on its own thread;
  // the descriptor itself is closed there, after it has left this list.
  for (const auto& [id, handle] : fConnections) ::shutdown(handle, SHUT_RDWR);
}

void TListenerRun::LogErrorBlock(const std::string& prefix, const std::string& message) {
  if (!Context.AddLogLine) return;
  Context.AddLogLine("**********");
  Context.AddLogLine(prefix + message);
  Context.AddLogLine("**********");
}

std::string FormatPeerAddress(const tcp::endpoint& peer) {
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

namespace {

// An accepted socket with an I/O context of its own. The connection thread only
// makes blocking calls on it, and a socket of the listening thread's context
// would wake that thread on every message the peer sends.
struct TConnectionSocket {
  asio::io_context Io{1};
  tcp::socket Socket{Io};
};

// Serves one connection on its own thread; the thread keeps the run alive.
void RunConnection(std::shared_ptr<TListenerRun> run, tcp::socket& socket) {
  boost::system::error_code ec;
  std::uint64_t id = 0;
  // Registered here rather than at accept, so the socket closes only after it
  // has left the list; a connection that comes in while stopping is closed unserved.
  if (run->AddConnection(socket, id)) {
    tcp::endpoint peer = socket.remote_endpoint(ec);
    const std::string address = ec ? std::string("?") : FormatPeerAddress(peer);
    socket.set_option(tcp::no_delay(true), ec);
    try {
      if (run->Kind == TListenerKind::Tcp)
        ServeTcpConnection(*run, socket, address);
      else
        ServeHttpConnection(*run, socket, address);
    } catch (const std::exception&) {
      // Only trouble outside the exchange itself gets here (a failing log sink, no
      // memory left); the connection then ends without a word.
    }
    run->RemoveConnection(id);
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

void AcceptNext(TListenerRun* run, tcp::acceptor* acceptor);

// A failed accept (for example no descriptors left) is logged and retried a little
// later, so that the listening thread does not spin.
void RetryAccept(TListenerRun* run, tcp::acceptor* acceptor) {
  auto timer = std::make_shared<asio::steady_timer>(run->Io, std::chrono::milliseconds(100));
  timer->async_wait([run, acceptor, timer](const boost::system::error_code& ec) {
    if (!ec && !run->Stopping.load()) AcceptNext(run, acceptor);
  });
}

// The accept handlers hold plain pointers: the listening thread keeps the run
// alive while they can run, and Stop joins it before letting go.
void AcceptNext(TListenerRun* run, tcp::acceptor* acceptor) {
  auto connection = std::make_shared<TConnectionSocket>();
  acceptor->async_accept(connection->Socket, [run, acceptor, connection](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted || run->Stopping.load()) return;
    if (ec) {
      run->LogErrorBlock("Listen Exception: ", ec.message());
      RetryAccept(run, acceptor);
      return;
    }
    try {
      run->Threads->Launch([owner = run->shared_from_this(), connection] {
        RunConnection(owner, connection->Socket);
      });
    } catch (const std::system_error& error) {
      run->LogErrorBlock("Listen Exception: ", error.what());
    }
    AcceptNext(run, acceptor);
  });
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
  std::shared_ptr<TConnectionThreads> Threads = std::make_shared<TConnectionThreads>();
  mutable std::mutex Lock;  // Start and Stop against Active and Port from any thread
  std::shared_ptr<TListenerRun> Run;
  std::thread AcceptThread;
  int BoundPort = 0;
};

TListener::TListener(TListenerKind kind, TServerContext context)
    : TListener(kind, std::move(context), TRequestHandler(HandleRequest)) {}

TListener::TListener(TListenerKind kind, TServerContext context, TRequestHandler handler)
    : fImpl(std::make_unique<TImpl>()) {
  fImpl->Kind = kind;
  fImpl->Context = std::move(context);
  fImpl->Handler = std::move(handler);
}

TListener::~TListener() {
  Stop();
  // Stopped connections end within moments (a payment wait looks at the stop flag
  // every 100 ms); one that does not is left to finish on its own.
  if (!fImpl->Threads->WaitAllEnded(std::chrono::seconds(2))) fImpl->Threads->DetachAll();
}

void TListener::Start(int port, const TTlsFiles& tls) {
  if (Active()) return;
  if (port < 0 || port > 65535)
    throw EProtocolError("Port " + std::to_string(port) + " is not a port number (0 to 65535).");
  auto run = std::make_shared<TListenerRun>();
  run->Kind = fImpl->Kind;
  run->Context = fImpl->Context;
  run->Context.Stopping = &run->Stopping;
  run->Handler = fImpl->Handler;
  run->Threads = fImpl->Threads;
  // Built without the lock: reading the key may ask the window for the pass
  // phrase, and the window may look at the listener meanwhile.
  if (fImpl->Kind == TListenerKind::Https) run->Tls = MakeServerTlsContext(tls);
  OpenAcceptors(*run, port);
  boost::system::error_code ec;
  tcp::endpoint local = run->Acceptors.front()->local_endpoint(ec);
  if (ec) throw EProtocolError("Cannot listen on port " + std::to_string(port) + ": " + ec.message());

  std::lock_guard<std::mutex> guard(fImpl->Lock);
  if (fImpl->Run) return;  // started from elsewhere in the meantime; this run's sockets close
  for (auto& acceptor : run->Acceptors) AcceptNext(run.get(), acceptor.get());
  try {
    fImpl->AcceptThread = std::thread([run] {
      for (;;) {
        try {
          run->Io.run();
          return;
        } catch (const std::exception& error) {
          run->LogErrorBlock("Listen Exception: ", error.what());
        }
      }
    });
  } catch (const std::system_error& error) {
    throw EProtocolError(std::string("Cannot start the listening thread: ") + error.what());
  }
  fImpl->BoundPort = local.port();
  fImpl->Run = std::move(run);
}

void TListener::Stop() {
  std::lock_guard<std::mutex> guard(fImpl->Lock);
  if (!fImpl->Run) return;
  TListenerRun& run = *fImpl->Run;
  run.CloseConnections();
  // The listening thread only accepts and hands over, so joining it is quick;
  // connection threads are not joined: one may sit in a payment wait.
  run.Io.stop();
  if (fImpl->AcceptThread.joinable()) fImpl->AcceptThread.join();
  boost::system::error_code ec;
  for (auto& acceptor : run.Acceptors) acceptor->close(ec);
  fImpl->Run.reset();
  fImpl->BoundPort = 0;
}

bool TListener::Active() const {
  std::lock_guard<std::mutex> guard(fImpl->Lock);
  return fImpl->Run != nullptr;
}

int TListener::Port() const {
  std::lock_guard<std::mutex> guard(fImpl->Lock);
  return fImpl->BoundPort;
}

std::size_t TListener::OpenConnections() const { return fImpl->Threads->Count(); }

bool TListener::WaitConnectionsEnded(std::chrono::milliseconds timeout) const {
  return fImpl->Threads->WaitAllEnded(timeout);
}
