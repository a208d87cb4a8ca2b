#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "RequestHandler.h"
#include "TextBudget.h"

// Which of the window's three listeners.
enum class TListenerKind { Tcp, Http, Https };

// "tcp", "http" or "https", as rules and logs name the listener.
const char* ListenerName(TListenerKind kind);

// Certificate and key of the HTTPS listener. PassPhrase is asked only when the
// key file is encrypted; the phrase is never logged or kept by the listener.
struct TTlsFiles {
  std::filesystem::path CertificateFile;
  std::filesystem::path KeyFile;
  std::function<std::string()> PassPhrase;
};

// What answers one complete request; HandleRequest unless a caller supplies another.
using TRequestHandler =
    std::function<std::string(const std::string& text, TServerContext& context)>;

namespace kitnet {
struct TListenerRun;
struct TListenerConnection;
class TPollSocket;
}  // namespace kitnet

// Serves one accepted connection until it ends, in place of the kind's own exchange.
using TConnectionServe = std::function<void(
    kitnet::TListenerRun& run, kitnet::TListenerConnection& connection, kitnet::TPollSocket& socket)>;

// Bounds that keep a listener standing against peers that connect and then stall.
struct TListenerOptions {
  std::chrono::milliseconds HeaderTimeout{
      60000};  // HTTP: a whole request header, idle time before it included
  std::chrono::milliseconds BodyTimeout{60000};       // HTTP: a whole body once its header is in
  std::chrono::milliseconds HandshakeTimeout{30000};  // HTTPS: the TLS handshake
  std::chrono::milliseconds FrameTimeout{
      60000};  // TCP: longest silence inside a frame that has started (NULs are silence)
  std::chrono::milliseconds FrameTotalTimeout{
      300000};  // TCP: a whole frame, from its first byte to its end
  std::chrono::milliseconds WriteTimeout{60000};  // a reply the peer takes no byte of
  // Open connections; one more takes the place of the longest idle one, or is
  // closed at once when none is idle.
  std::size_t MaxConnections = 4096;
  std::chrono::milliseconds AcceptRetryDelay{100};  // pause after a failed accept
  // What the program's main decides for all its listeners together; each must outlive
  // the listener. Null: the listener's own, of the default size.
  // Received and kept request text (with the copies kept for OnEvent) and replies not
  // yet sent; a request or reply that would pass it is refused.
  kitnet::TTextBudget* TextBudget = nullptr;
  // Lets large requests be parsed and composed only so many at a time.
  TLargeDocumentGate* LargeDocuments = nullptr;
  // Empty: every IPv4 and IPv6 address of the port; else that one address.
  std::string BindAddress{};
  // Empty: connections are served as the kind's requests (HandleRequest and the like).
  TConnectionServe Serve{};
};

// Raises the soft limit of open descriptors to the hard one; returns the soft limit in force.
std::size_t RaiseDescriptorLimit();

// One listener on all IPv4 and IPv6 addresses of its port; every accepted
// connection is served on a thread of its own, with one descriptor and blocking
// calls bounded by the options, and its requests go to HandleRequest.
// Each connection gets a copy of the context whose Stopping is the listener's own
// flag, set by Stop. What the context points to (log, tabs, terminal) must outlive
// the connection threads: the destructor stops and waits up to 2 s for them.
class TListener {
 public:
  TListener(TListenerKind kind, TServerContext context);
  TListener(TListenerKind kind, TServerContext context, TRequestHandler handler,
            TListenerOptions options = {});
  // Stops, and returns once every connection has left: what the context points at may
  // go right after.
  ~TListener();
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  // Starts listening; throws EProtocolError with a message for the operator (port
  // in use, bad certificate or key, wrong pass phrase). No effect when active.
  void Start(int port, const TTlsFiles& tls = {});
  // Closes the listening sockets and every open connection; returns promptly.
  void Stop();
  // Closes the listening sockets only: open connections go on until Stop. For a
  // drain, which lets the requests under way end first.
  void StopAccepting();
  // Open connections with a request under way (see TListenerRun::BusyConnections).
  std::size_t BusyConnections() const;
  bool Active() const;
  // Started and still taking connections (StopAccepting not called since the start).
  bool Accepting() const;
  // The port actually bound (port 0 asks the system for one).
  int Port() const;

  // Connection threads still running, from this and earlier starts.
  std::size_t OpenConnections() const;
  // Waits at most timeout for every connection thread to end; true when they have.
  bool WaitConnectionsEnded(std::chrono::milliseconds timeout) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};
