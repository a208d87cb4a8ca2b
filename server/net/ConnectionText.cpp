/*
 * Turns a time bound and a peer endpoint into the short text the log lines use.
 */
#include "ConnectionText.h"

namespace kitnet {

namespace asio = boost::asio;

std::string DescribeSpan(std::chrono::milliseconds span) {
  // Whole seconds print as seconds: 60000 ms gives "60 s", while 250 ms stays "250 ms".
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

std::string FormatPeerAddress(const asio::ip::tcp::endpoint& peer) {
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

}  // namespace kitnet
