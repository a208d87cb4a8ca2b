#pragma once

#include <chrono>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace kitnet {

// The peer's numeric address; an IPv4 peer on the dual-stack socket shows as IPv4.
std::string FormatPeerAddress(const boost::asio::ip::tcp::endpoint& peer);

// "60 s" or "250 ms", for the log lines that name a bound.
std::string DescribeSpan(std::chrono::milliseconds span);

}  // namespace kitnet
