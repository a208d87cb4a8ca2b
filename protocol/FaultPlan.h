#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A way to break a reply or a request on the wire on purpose, as the peers that an
// integrator's system must survive do: late, in pieces, twice, never, or broken.
enum class TFaultKind {
  Silence,    // read the request, never answer, keep the connection open
  Close,      // close without an answer
  Reset,      // close with a TCP reset
  NoEtx,      // the frame without its ETX, connection kept open
  Garbage,    // 16 random bytes before the STX
  Duplicate,  // the frame twice
  Split,      // the bytes in Count writes, Pause apart
  Drip,       // Bytes bytes every Pause
  Status,     // an HTTP reply with status Status
  Truncate,   // the first Bytes bytes, then close
};

struct TFault {
  TFaultKind Kind = TFaultKind::Close;
  std::size_t Count = 0;  // Split: writes
  std::size_t Bytes = 0;  // Drip: bytes a write; Truncate: bytes sent
  std::chrono::milliseconds Pause{0};  // Split and Drip: between two writes
  int Status = 0;                      // Status: the HTTP status code

  // The fault as written: "split:3:200".
  std::string Name() const;
  // The kind as written, without its numbers: "truncate".
  std::string_view Word() const;
  bool FitsFramed() const;  // over framed TCP
  bool FitsHttp() const;    // over HTTP and HTTPS

  friend bool operator==(const TFault&, const TFault&) = default;
};

// A fault's name that does not read as one; what() says what is wrong.
class EFaultName : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Reads "silence", "split:3:200", "status:503" and the like.
TFault ParseFault(std::string_view text);

// The number of garbage bytes a Garbage fault puts before the STX.
inline constexpr std::size_t kGarbageBytes = 16;

// How a connection goes on after a plan's writes.
enum class TWireEnd {
  Open,   // as usual: the next request may follow
  Hold,   // write nothing more; keep the connection until the peer or a bound ends it
  Close,  // close
  Reset,  // close with a reset (linger 0)
};

// One write of a plan: wait PauseBefore, then write Bytes.
struct TWireWrite {
  std::chrono::milliseconds PauseBefore{0};
  std::string Bytes;
};

struct TWirePlan {
  std::vector<TWireWrite> Writes;
  TWireEnd End = TWireEnd::Open;

  std::size_t ByteCount() const;
  // "412 bytes in 3 writes", "no bytes" and the like, for a log line.
  std::string Describe() const;
};

// Random bytes that are no frame control byte (NUL, STX, ETX), so garbage is only
// ever bytes the receiver must drop before the STX.
std::string GarbageBytes(std::size_t count, std::mt19937& random);

// Cuts bytes into the pieces Split or Drip asks for: Count pieces as even as
// possible (never more pieces than bytes), or pieces of Bytes bytes. The cuts fall
// where the sizes say, inside multi-byte characters too. Other faults: one piece.
std::vector<std::string_view> CutPieces(std::string_view bytes, const TFault& fault);

// The pieces of CutPieces, one write each, the fault's pause before every one but
// the first.
TWirePlan PlanPieces(std::string_view bytes, const TFault& fault);

// The writes of a framed peer that sends text under fault; no fault: one frame in
// one write. A fault that does not fit framed TCP throws EFaultName.
TWirePlan PlanFrame(std::string_view text, const TFault* fault, std::mt19937& random);

// An HTTP reply as a listener would send it whole: its header is written as the
// listener's own replies are (Content-Type, Connection when needed, Content-Length).
struct THttpReplyText {
  int Version = 11;  // 10 or 11
  bool KeepAlive = true;
  std::string ContentType;
  std::string Body;
  bool HeadOnly = false;  // a reply to HEAD: the header alone, stating the body's length
};

// The writes of an HTTP reply sent under fault. Split sends the body in Count
// chunks (chunked encoding; under Content-Length to an HTTP/1.0 peer, which knows no
// chunks), Drip in pieces of Bytes, Truncate Bytes of the body under the whole
// body's Content-Length; the header goes with the first piece. A fault that does
// not fit HTTP throws EFaultName.
TWirePlan PlanHttpReply(const THttpReplyText& reply, const TFault& fault);
