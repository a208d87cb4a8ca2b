#pragma once

#include <memory>
#include <string>

#include "FaultPlan.h"
#include "ProtocolError.h"
#include "TransportMessages.h"

// A framed TCP connection that writes each request as a wire plan says: in pieces
// with pauses, without its ETX, behind garbage. It then reads a reply frame, or the
// caller closes without one. Every wait is bounded only by Abort.
class TPlannedFrameSender {
 public:
  TPlannedFrameSender();
  ~TPlannedFrameSender();
  TPlannedFrameSender(const TPlannedFrameSender&) = delete;
  TPlannedFrameSender& operator=(const TPlannedFrameSender&) = delete;

  void Connect(const std::string& host, int port);
  bool Connected() const;
  // The plan's writes, each after its pause; a failed write closes and throws.
  void Write(const TWirePlan& plan);
  // The next reply frame, decoded as UTF-8; bytes after its ETX stay for the next.
  std::string ReadReply();
  // Byte sequences of the last reply that were not UTF-8 (each read as U+FFFD).
  std::size_t LastReplyReplaced() const;
  void Close();

  // Ends a running call from another thread, and every later one until ResetAbort;
  // the connection closes.
  void Abort();
  void ResetAbort();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};
