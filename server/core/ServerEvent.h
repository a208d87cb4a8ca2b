#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// What happened on a listener, for a structured log beside the text lines.
enum class TServerEventKind {
  Connect,     // a TCP connection was accepted
  Command,     // an HTTP request arrived
  Exchange,    // a request was answered: Request, Reply, Duration
  Disconnect,  // a TCP connection ended
  Exception,   // an error ended a connection or a request (Message)
  TlsFailed,   // an HTTPS connection's handshake failed (Peer, Message: the TLS layer's reason)
};

// The texts are views, valid during the call only: reporting costs no copies of
// large requests when nobody listens.
struct TServerEvent {
  TServerEventKind Kind = TServerEventKind::Connect;
  std::uint64_t ConnectionId = 0;  // the same for every event of one connection
  std::string_view Peer{};         // not set on an exchange of a TCP connection
  std::string_view Request{};
  std::string_view Reply{};
  std::chrono::microseconds Duration{0};  // of HandleRequest, for an exchange
  std::string_view Message{};
  bool RulesInUse = false;     // an exchange while a rules file was in force
  std::string_view Rule{};     // the rule that decided it, or empty
  std::string_view NearMiss{};  // when none did: the nearest rule and why it failed
  // The fault the reply went out under ("split:3:200"), or empty; on a TCP
  // connection's Exception, the fault that ended it ("reset").
  std::string_view Fault{};
  // Set on an exchange only when a sink listens: the request's bytes as received (a
  // frame with what came before its STX since the last ETX, or an HTTP body before
  // decoding), whether they are a frame, and what went over the wire each way.
  std::string_view RequestBytes{};
  bool Framed = false;
  std::uint64_t BytesIn = 0;
  std::uint64_t BytesOut = 0;
  // On an exchange: the request's message name (empty when it had none) and the
  // reply's result code when the server composed the reply (none for a stored one).
  std::string_view MessageName{};
  std::optional<std::int32_t> Result{};
  std::string_view Listener{};  // "tcp", "http" or "https"
};

using TServerEventSink = std::function<void(const TServerEvent& event)>;

// The Exception message a TCP connection ends with when its peer closed its end in
// order; the structured log tells that end from the others by it.
inline constexpr std::string_view kPeerClosedGracefully = "Connection Closed Gracefully.";

inline std::chrono::microseconds MicrosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Numbers a connection at its first event: the id lives in the connection's own
// copy of the context, so later events of that connection carry it too.
inline void StampConnectionId(std::uint64_t& id) {
  static std::atomic<std::uint64_t> next{0};
  if (id == 0) id = ++next;
}
