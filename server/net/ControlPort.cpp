/*
 * Runs the control port on a TListener. Start reads the token and refuses a non-loopback address
 * without one. It then builds a fresh listener whose Serve hands each connection to
 * ServeControlConnection with the copy of the service made at that start. Stop, Active, Port and
 * WaitConnectionsEnded pass through to the current listener; with none they answer nothing, false,
 * 0 and true.
 */
#include "ControlPort.h"

#include <fstream>

#include <boost/asio/ip/address.hpp>

#include "ControlConnection.h"
#include "ProtocolError.h"

std::string ReadControlToken(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open())
    throw EProtocolError("Cannot read the control port's token file \"" + file.string() + "\".");
  std::string token;
  std::getline(in, token);
  // Spaces, tabs and the CR of a CRLF line end are trimmed; a line of only blanks gives an empty
  // token, which is refused.
  const std::size_t first = token.find_first_not_of(" \t\r");
  const std::size_t last = token.find_last_not_of(" \t\r");
  token = first == std::string::npos ? std::string() : token.substr(first, last - first + 1);
  if (token.empty())
    throw EProtocolError("The control port's token file \"" + file.string() +
                         "\" holds no token on its first line.");
  return token;
}

TControlPort::TControlPort(TControlService service, TListenerOptions options)
    : fService(std::move(service)), fOptions(std::move(options)) {}

TControlPort::~TControlPort() = default;

void TControlPort::Start(const TControlPortSettings& settings, const TTlsFiles& tls) {
  // A start while active keeps the running listener and its settings.
  if (Active()) return;
  boost::system::error_code ec;
  const boost::asio::ip::address address =
      boost::asio::ip::make_address(settings.BindAddress, ec);
  if (ec)
    throw EProtocolError("The control port cannot listen on \"" + settings.BindAddress +
                         "\": it is no IP address.");
  // Each start copies the service and clears its token first, so a token from an earlier start
  // never carries over to one without a token file.
  auto service = std::make_shared<TControlService>(fService);
  service->Token.clear();
  if (!settings.TokenFile.empty()) service->Token = ReadControlToken(settings.TokenFile);
  // Anyone who reaches another address could change the replies and read every
  // request, so such an address is served only with a token.
  if (!address.is_loopback() && service->Token.empty())
    throw EProtocolError("The control port listens on " + settings.BindAddress +
                         ", which is not a loopback address, only with a token file.");
  TListenerOptions options = fOptions;
  options.BindAddress = settings.BindAddress;
  options.Serve = [service](kitnet::TListenerRun& run, kitnet::TListenerConnection& connection,
                            kitnet::TPollSocket& socket) {
    kitnet::ServeControlConnection(run, connection, socket, *service);
  };
  // A listener of the earlier start goes first; its destructor waits for its connections.
  fListener.reset();
  // TLS is used only when the settings ask; otherwise empty TTlsFiles are passed even when tls
  // holds the server's files.
  fListener = std::make_unique<TListener>(settings.Tls ? TListenerKind::Https : TListenerKind::Http,
                                          TServerContext{}, TRequestHandler{}, options);
  fListener->Start(settings.Port, settings.Tls ? tls : TTlsFiles{});
}

void TControlPort::Stop() {
  if (fListener) fListener->Stop();
}

bool TControlPort::Active() const {
  return fListener && fListener->Active();
}

int TControlPort::Port() const {
  return fListener ? fListener->Port() : 0;
}

bool TControlPort::WaitConnectionsEnded(std::chrono::milliseconds timeout) const {
  return !fListener || fListener->WaitConnectionsEnded(timeout);
}
