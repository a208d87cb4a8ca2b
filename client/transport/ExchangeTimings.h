#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// How long the parts of one exchange took, on the monotonic clock, and what it moved.
struct TExchangeTimings {
  using TDuration = std::chrono::steady_clock::duration;

  TDuration Connect{};       // resolving and opening the TCP connection(s)
  TDuration TlsHandshake{};  // zero on plain connections
  TDuration FirstByte{};     // from the start of the exchange to the reply's first byte
  TDuration Total{};         // from the start of the exchange to its reply's last byte
  std::uint64_t BytesSent = 0;
  std::uint64_t BytesReceived = 0;
  int HttpStatus = 0;  // 0 for a framed exchange
  bool Tls = false;
  // "TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256"; empty on plain connections.
  std::string TlsSession = {};
};
