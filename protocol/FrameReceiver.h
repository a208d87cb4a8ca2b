#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kNul = '\x00';
inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';

// No peer may make a receiver collect more text than this before a frame end.
inline constexpr std::size_t kDefaultFrameLimit = 16u * 1024u * 1024u;

// STX, the UTF-8 message text, ETX.
std::string EncodeFrame(std::string_view text);

// Collects frames from a byte stream fed in blocks of any size. Control bytes
// never occur inside a multi-byte UTF-8 character, so the receiver works on bytes
// and a character split across blocks comes out whole. A message is decoded as
// UTF-8 at its ETX: each byte sequence that is not UTF-8 becomes U+FFFD.
class TFrameReceiver {
 public:
  enum class TMode {
    // A connection's buffer: ETX hands over the text but keeps it, so text after
    // it followed by another ETX without STX gives the old text plus the new.
    Server,
    // One reply per exchange: ETX ends the exchange and empties the buffer.
    Client,
  };

  enum class TStatus {
    NeedMore,  // every byte was taken; no frame end yet
    Message,   // a frame ended; Message() and TakeMessage() have it
    Overflow,  // the collected text passed the limit; the stream is unusable
  };

  struct TFeedResult {
    TStatus Status;
    std::size_t Consumed;  // bytes of the block taken, the ETX included
  };

  // One decision of the receiver; offsets count the bytes fed since the last Reset.
  struct TStep {
    enum class TKind {
      Start,     // STX at Offset; Dropped text bytes collected before it were thrown away
      Nul,       // Length NULs from Offset, dropped
      Message,   // ETX at Offset handed over a text; Started says whether an STX began it
      Overflow,  // the text passed the limit at Offset
    };
    TKind Kind;
    std::size_t Offset = 0;
    std::size_t Length = 0;
    std::size_t Dropped = 0;
    bool Started = false;  // Start: the dropped bytes were a frame begun by an STX
  };

  explicit TFrameReceiver(TMode mode, std::size_t limit = kDefaultFrameLimit);

  // Records every decision into steps from now on (null stops it). Byte notes are told
  // from these steps, so that they say what the receiver did and not what a second
  // reading of the bytes guesses.
  void Trace(std::vector<TStep>* steps) { fSteps = steps; }

  // Takes bytes up to and including the first ETX. The caller feeds the rest of
  // the block again after taking the message.
  TFeedResult Feed(std::string_view block);

  // The message of the last Message status, valid until the next Feed or Reset.
  // A server's buffer is the message itself, so a large one is not copied.
  const std::string& Message() const { return fMode == TMode::Server ? fBuffer : fMessage; }
  // The message of the last Message status, as a text of the caller's own.
  std::string TakeMessage();
  // Byte sequences of the last message that were not UTF-8, each now one U+FFFD.
  std::size_t Replaced() const { return fReplaced; }

  // Empties the buffer, as at the start of a connection or exchange.
  void Reset();

  std::size_t Buffered() const { return fBuffer.size(); }
  std::size_t Limit() const { return fLimit; }

 private:
  TMode fMode;
  std::size_t fLimit;
  std::string fBuffer;
  std::string fMessage;
  std::size_t fReplaced = 0;
  bool fOverflowed = false;
  bool fStarted = false;        // an STX came since the last handed-over text
  std::size_t fHandedOver = 0;  // bytes of the buffer a server handed over and keeps
  std::size_t fFed = 0;         // bytes taken since the last Reset, for the steps' offsets
  std::vector<TStep>* fSteps = nullptr;

  TFeedResult FeedBlock(std::string_view block);
  // Room in the buffer for needed bytes, once a frame is past 64 KiB.
  void Grow(std::size_t needed);
  void Note(const TStep& step);
};
