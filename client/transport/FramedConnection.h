#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ByteDump.h"
#include "ExchangeTimings.h"
#include "FaultPlan.h"
#include "ProtocolError.h"
#include "TransportMessages.h"

// The TCP row: one connection that lives until Disconnect, many framed exchanges.
class TFramedConnection {
 public:
  TFramedConnection();
  ~TFramedConnection();
  TFramedConnection(const TFramedConnection&) = delete;
  TFramedConnection& operator=(const TFramedConnection&) = delete;

  // Closes an open connection first; waits as long as the system takes to connect.
  void Connect(const std::string& host, int port);
  // While an exchange runs, ends it instead (it closes the connection as it fails).
  void Disconnect();
  bool Connected() const;

  // Writes one frame and reads the reply frame; each wait for more bytes lasts at
  // most timeoutMs (0 or less: no limit). Bytes after the reply's ETX stay for the
  // next exchange. A read time-out keeps the connection open; a write that makes no
  // progress within timeoutMs, a reply over kDefaultFrameLimit or a peer's close
  // fails and closes it.
  std::string ExchangeFramed(const std::string& text, int timeoutMs);
  // An exchange broken on purpose: the plan's writes, each after its pause, each its
  // own segment (its End is the caller's); a failed write closes and throws. Then
  // ReadReply, or Disconnect to read none.
  void WritePlan(const TWirePlan& plan);
  // The next reply frame, as ExchangeFramed reads it.
  std::string ReadReply(int timeoutMs);
  // The last successful exchange: its Connect is that of the open connection, and
  // its bytes count the frames (STX and ETX included).
  TExchangeTimings LastTimings() const;
  // Whether exchanges from the next one on keep their bytes for LastBytes; off (the
  // start) they keep none, so a large reply is not held twice. Any thread may call it.
  void SetKeepBytes(bool keep);
  // The bytes of the last exchange, also of one that failed: what was written, and
  // what was received, bytes left from the exchange before and bytes after the
  // reply's ETX included. Null when it ran with SetKeepBytes off.
  std::shared_ptr<const TExchangeBytes> LastBytes() const;
  // Byte sequences of the last reply that were not UTF-8 (each read as U+FFFD); 0 when
  // it was UTF-8.
  std::size_t LastReplyReplaced() const;

  // Ends a running Connect or exchange from another thread; it fails and the
  // connection closes. Calls that start later fail at once until ResetAbort, so an
  // abort that comes just before a call is not lost.
  void Abort();
  void ResetAbort();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};
