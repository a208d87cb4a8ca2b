#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ControlRouter.h"
#include "Listeners.h"

// How the control port is asked to listen.
struct TControlPortSettings {
  int Port = 0;                          // 0: a free port
  std::string BindAddress = "127.0.0.1";
  // First line: the bearer token; needed for any address that is not a loopback one.
  std::filesystem::path TokenFile{};
  bool Tls = false;                      // HTTPS with the server's certificate and key
};

// The control listener: HTTP/1.1 on Beast with the bounds of the server's listeners,
// answering HandleControlRequest. Off until started.
class TControlPort {
 public:
  // service.Token is set from the settings at each start.
  TControlPort(TControlService service, TListenerOptions options);
  ~TControlPort();
  TControlPort(const TControlPort&) = delete;
  TControlPort& operator=(const TControlPort&) = delete;

  // Throws EProtocolError with a message for the operator: an address that is no
  // loopback one without a token file, a token file that cannot be read or is empty,
  // the port in use, a bad certificate or key. No effect when active.
  void Start(const TControlPortSettings& settings, const TTlsFiles& tls = {});
  void Stop();
  bool Active() const;
  int Port() const;
  bool WaitConnectionsEnded(std::chrono::milliseconds timeout) const;

 private:
  TControlService fService;
  TListenerOptions fOptions;
  std::unique_ptr<TListener> fListener;
};

// The token of a token file: its first line without the line end and blanks around it.
std::string ReadControlToken(const std::filesystem::path& file);
