/*
 * Checks run before a listener starts, and helpers for the HTTPS files. A port is tested by
 * binding a throwaway acceptor and a file by looking for it, and each failure becomes an
 * EProtocolError worded for the operator. The certificate pair is located, described for the About
 * box, or created and added to the trust file.
 */
#include "StartChecks.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <fstream>
#include <iterator>
#include <string>

#include "Certificates.h"
#include "DataFolders.h"
#include "ProtocolError.h"

void CheckPortFree(int port) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  const std::string portText = std::to_string(port);
  // The range check must come before the cast to unsigned short below, which would otherwise wrap
  // 65536 to 0; port 0 passes, and binding it lets the system pick a port.
  if (port < 0 || port > 65535)
    throw EProtocolError("Port " + portText + " is not a port number (0 to 65535).");
  asio::io_context io;
  // Bound as the listener binds: dual-stack IPv6, or IPv4 where there is no IPv6.
  auto tryBind = [&](const tcp::endpoint& endpoint, bool dualStack) {
    boost::system::error_code ec;
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && dualStack) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  };
  const auto portNumber = static_cast<unsigned short>(port);
  boost::system::error_code ec =
      tryBind(tcp::endpoint(asio::ip::address_v6::any(), portNumber), true);
  // Any IPv6 failure other than a busy port, such as a host without IPv6, gets a second try on
  // IPv4; a busy port is reported at once.
  if (ec && ec != asio::error::address_in_use)
    ec = tryBind(tcp::endpoint(asio::ip::address_v4::any(), portNumber), false);
  if (!ec) return;
  if (ec == asio::error::address_in_use)
    throw EProtocolError("Port " + portText + " is already in use.");
  throw EProtocolError("Cannot listen on port " + portText + ": " + ec.message());
}

void CheckFilePresent(const std::filesystem::path& file, const std::string& what) {
  std::error_code ec;
  // An error while checking, or a directory at the path, counts as not found.
  if (!std::filesystem::is_regular_file(file, ec))
    throw EProtocolError("The " + what + " file \"" + file.string() + "\" was not found.");
}

TCertificateFiles ServerCertificateFiles(const std::filesystem::path& programFolder) {
  const TCertificateFiles beside{.Certificate = programFolder / "server.cer",
                                 .Key = programFolder / "server.key"};
  std::error_code ignored;
  // One file of the pair beside the program is enough to choose that folder, even if the other is
  // absent there; errors from exists count as absence.
  if (std::filesystem::exists(beside.Certificate, ignored) ||
      std::filesystem::exists(beside.Key, ignored))
    return beside;
  return {.Certificate = UserConfigFolder() / "server.cer", .Key = UserConfigFolder() / "server.key"};
}

std::string DescribeCertificateFiles(const TCertificateFiles& files) {
  std::string text;
  for (const auto& [what, file] : {std::pair{"HTTPS certificate: ", &files.Certificate},
                                   std::pair{"HTTPS private key: ", &files.Key}}) {
    std::error_code ignored;
    text += what + file->string() +
            (std::filesystem::is_regular_file(*file, ignored) ? "  (in use)" : "  (absent)") + "\n";
  }
  return text;
}

void CreateDevelopmentCertificate(const TCertificateFiles& files) {
  WriteDevelopmentCertificate(files.Certificate, files.Key);
  std::ifstream in(files.Certificate, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AddTrustedCertificate(UserConfigFolder() / "trusted.pem", pem);
}
