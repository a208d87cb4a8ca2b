#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How one direction of an exchange travels.
enum class TDumpKind {
  Framed,       // frames on a TCP stream, read by a server (a connection's requests)
  FramedReply,  // frames on a TCP stream, read by a client (one reply per exchange)
  Http,         // HTTP messages one after another
  Text,         // a message text alone, such as an HTTP body
};

// What the receiver knew when it stopped reading.
enum class TReadEnd {
  Complete,  // the message came whole (or the bytes were sent)
  TimedOut,  // a time-out cut the read
  Closed,    // the peer closed the connection
};

// The bytes of one direction of one exchange, exactly as they went over the wire.
struct TWireBytes {
  std::string Bytes;
  TDumpKind Kind = TDumpKind::Framed;
  TReadEnd End = TReadEnd::Complete;
};

// Both directions of one exchange, redirects and repeated attempts included.
struct TExchangeBytes {
  TWireBytes Sent;
  TWireBytes Received;
};

// A remark on the bytes, starting at Offset.
struct TDumpNote {
  std::size_t Offset = 0;
  std::string Text;
};

// Sixteen bytes: hex pairs, and the text with control bytes named ("<STX>") and bytes
// that are not UTF-8 shown as "<E9>".
struct TDumpRow {
  std::size_t Offset = 0;
  std::string Hex;
  std::string Text;
};

struct TByteDump {
  std::size_t Size = 0;
  std::vector<TDumpRow> Rows;
  std::vector<TDumpNote> Notes;  // ordered by offset
};

inline constexpr std::size_t kDumpRowBytes = 16;

// The rows of one direction's bytes, each made when asked for: a window shows a few
// dozen of a 16 MiB exchange's million. The bytes are shared, not copied, so a window
// showing a transport's record holds the exchange once.
class TDumpRows {
 public:
  explicit TDumpRows(std::shared_ptr<const std::string> bytes);
  std::size_t Count() const { return (fBytes->size() + kDumpRowBytes - 1) / kDumpRowBytes; }
  TDumpRow Row(std::size_t index) const;
  const std::string& Bytes() const { return *fBytes; }

 private:
  std::shared_ptr<const std::string> fBytes;
  std::vector<bool> fFaulty;  // bytes the decoder replaces, shown as "<E9>"
};

// Rows and notes of one direction's bytes, read as the receiver of that kind reads them.
TByteDump DumpBytes(std::string_view bytes, TDumpKind kind, TReadEnd end);
TByteDump DumpBytes(const TWireBytes& wire);
// The notes alone, without the rows: for logs, where rows would cost more than the bytes.
std::vector<TDumpNote> NoteBytes(std::string_view bytes, TDumpKind kind, TReadEnd end);

// The notes' texts alone, in order.
std::vector<std::string> NoteTexts(const TByteDump& dump);

// "sent: framed TCP, 245 bytes" and the like: the heading of one direction.
std::string DescribeWireBytes(std::string_view direction, const TWireBytes& wire);

// The text form: "# " heading, rows "OFFSET  HEX  TEXT", then each note as "* note".
std::string FormatByteDump(std::string_view direction, const TWireBytes& wire);

// One exchange in the text form: "## " heading, then the sent and the received bytes.
std::string FormatExchangeDump(std::string_view heading, const TExchangeBytes& bytes);

// The bytes in the form of "hexdump -C": offset, hex pairs, printable bytes between bars.
std::string FormatHexDump(std::string_view bytes);
