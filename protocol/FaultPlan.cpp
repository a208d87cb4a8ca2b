/*
 * Turns a fault's text spelling into a TFault, and turns a framed text or an HTTP reply plus a
 * fault into a TWirePlan: the writes, the pauses between them and how the connection ends.
 * ParseFault looks the word up in kSpellings, checks how many colon-separated numbers follow it
 * and reads each one within bounds; Name goes back the other way through the same table. PlanFrame
 * wraps the text with EncodeFrame and PlanHttpReply builds a header, and both hand Split and Drip
 * to PlanPieces, which cuts with CutPieces. Silence, Close and Reset end the plan through
 * EndWithoutAnswer before any bytes are written, and a fault that does not fit the transport
 * throws EFaultName.
 */
#include "FaultPlan.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <boost/beast/http/status.hpp>

#include "FrameReceiver.h"

namespace {

// One row of the spelling table; Numbers is how many colon-separated numbers ParseFault demands
// after Word, e.g. 2 for "split:3:200".
struct TFaultSpelling {
  std::string_view Word;
  TFaultKind Kind;
  int Numbers;  // after the word, each behind a colon
};

constexpr TFaultSpelling kSpellings[] = {
    {"silence", TFaultKind::Silence, 0},     {"close", TFaultKind::Close, 0},
    {"reset", TFaultKind::Reset, 0},         {"no-etx", TFaultKind::NoEtx, 0},
    {"garbage", TFaultKind::Garbage, 0},     {"duplicate", TFaultKind::Duplicate, 0},
    {"split", TFaultKind::Split, 2},         {"drip", TFaultKind::Drip, 2},
    {"status", TFaultKind::Status, 1},       {"truncate", TFaultKind::Truncate, 1},
};

// The find_if result is dereferenced directly, so this relies on kSpellings having a row for the
// kind; all ten kinds have one.
const TFaultSpelling& SpellingOf(TFaultKind kind) {
  return *std::find_if(std::begin(kSpellings), std::end(kSpellings),
                       [kind](const TFaultSpelling& s) { return s.Kind == kind; });
}

// Always yields at least one part, so ParseFault's parts.front() exists: "split:3:200" gives
// "split", "3", "200"; "" gives one empty part; "a::" gives "a", "", "".
std::vector<std::string_view> SplitAtColons(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return parts;
    text.remove_prefix(colon + 1);
  }
}

std::uint64_t ReadNumber(std::string_view part, std::string_view fault, std::uint64_t least,
                         std::uint64_t most) {
  std::uint64_t value = 0;
  // from_chars takes no sign or blank, so "+3" and " 3" fail; the end check refuses trailing text
  // such as "3x", and the empty check refuses "split::200".
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc{} || end != part.data() + part.size() || value < least ||
      value > most)
    throw EFaultName("fault \"" + std::string(fault) + "\": \"" + std::string(part) +
                     "\" is not a number from " + std::to_string(least) + " to " +
                     std::to_string(most));
  return value;
}

std::string Usage() {
  return "silence, close, reset, no-etx, garbage, duplicate, split:N:MS, drip:BYTES:MS, "
         "status:CODE or truncate:BYTES";
}

// A status line and header as the listener's own replies have them; framing is
// the Content-Length or Transfer-Encoding field.
std::string HttpHeader(const THttpReplyText& reply, int status, const std::string& framing) {
  namespace http = boost::beast::http;
  // A code with no name, e.g. 599, maps to status::unknown and gets no reason text below.
  const http::status known = http::int_to_status(static_cast<unsigned>(status));
  std::string header = reply.Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  header += std::to_string(status) + " ";
  // A code without a name of its own gets an empty reason, which the peer ignores.
  if (known != http::status::unknown) header += std::string(http::obsolete_reason(known));
  header += "\r\nContent-Type: " + reply.ContentType + "\r\n";
  // Keep-alive is HTTP/1.1's default and HTTP/1.0's exception.
  if (reply.Version >= 11 && !reply.KeepAlive) header += "Connection: close\r\n";
  if (reply.Version < 11 && reply.KeepAlive) header += "Connection: keep-alive\r\n";
  return header + framing + "\r\n\r\n";
}

std::string ChunkOf(std::string_view piece) {
  // Twenty characters hold any 64-bit size in hex, which needs at most sixteen digits.
  char size[20];
  const auto end = std::to_chars(size, size + sizeof size, piece.size(), 16).ptr;
  // A 300-byte piece becomes "12c\r\n", the piece, then "\r\n".
  return std::string(size, end) + "\r\n" + std::string(piece) + "\r\n";
}

// Head goes out with the first write, tail with the last, however many there are.
void Enclose(TWirePlan& plan, std::string_view head, std::string_view tail) {
  // An empty body leaves PlanPieces with no writes, so an empty write is added to carry the header
  // and tail.
  if (plan.Writes.empty()) plan.Writes.emplace_back();
  plan.Writes.front().Bytes.insert(0, head);
  plan.Writes.back().Bytes += tail;
}

// The faults that answer nothing end every plan the same way, whatever the transport.
std::optional<TWireEnd> EndWithoutAnswer(TFaultKind kind) {
  switch (kind) {
    case TFaultKind::Silence:
      return TWireEnd::Hold;
    case TFaultKind::Close:
      return TWireEnd::Close;
    case TFaultKind::Reset:
      return TWireEnd::Reset;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string TFault::Name() const {
  std::string name(SpellingOf(Kind).Word);
  switch (Kind) {
    case TFaultKind::Split:
      return name + ":" + std::to_string(Count) + ":" + std::to_string(Pause.count());
    case TFaultKind::Drip:
      return name + ":" + std::to_string(Bytes) + ":" + std::to_string(Pause.count());
    case TFaultKind::Status:
      return name + ":" + std::to_string(Status);
    case TFaultKind::Truncate:
      return name + ":" + std::to_string(Bytes);
    default:
      return name;
  }
}

std::string_view TFault::Word() const {
  return SpellingOf(Kind).Word;
}

bool TFault::FitsFramed() const { return Kind != TFaultKind::Status; }

bool TFault::FitsHttp() const {
  return Kind != TFaultKind::NoEtx && Kind != TFaultKind::Garbage &&
         Kind != TFaultKind::Duplicate;
}

TFault ParseFault(std::string_view text) {
  const std::vector<std::string_view> parts = SplitAtColons(text);
  const auto spelling =
      std::find_if(std::begin(kSpellings), std::end(kSpellings),
                   [&](const TFaultSpelling& s) { return s.Word == parts.front(); });
  if (spelling == std::end(kSpellings))
    throw EFaultName("unknown fault \"" + std::string(text) + "\"; use " + Usage());
  // parts.size() - 1 counts the numbers given: "status" alone gives 0 against the 1 required and
  // throws.
  if (static_cast<int>(parts.size()) - 1 != spelling->Numbers)
    throw EFaultName("fault \"" + std::string(text) + "\" takes " +
                     std::to_string(spelling->Numbers) + " number(s) after its name; use " +
                     Usage());
  constexpr std::uint64_t kLongestPause = 600'000;  // ten minutes
  constexpr std::uint64_t kMostBytes = 1ull << 32;
  // Fields the kind does not use stay zero, so two faults parsed from the same text compare equal
  // and Name rebuilds that text.
  TFault fault{.Kind = spelling->Kind};
  switch (fault.Kind) {
    case TFaultKind::Split:
      // Split needs at least one write; CutPieces lowers Count further to the byte count.
      fault.Count = ReadNumber(parts[1], text, 1, 1'000'000);
      fault.Pause = std::chrono::milliseconds(ReadNumber(parts[2], text, 0, kLongestPause));
      break;
    case TFaultKind::Drip:
      fault.Bytes = ReadNumber(parts[1], text, 1, kMostBytes);
      fault.Pause = std::chrono::milliseconds(ReadNumber(parts[2], text, 0, kLongestPause));
      break;
    case TFaultKind::Status:
      // Status accepts any three-digit code, including ones HttpHeader has no reason for.
      fault.Status = static_cast<int>(ReadNumber(parts[1], text, 100, 999));
      break;
    case TFaultKind::Truncate:
      fault.Bytes = ReadNumber(parts[1], text, 0, kMostBytes);
      break;
    default:
      break;
  }
  return fault;
}

std::size_t TWirePlan::ByteCount() const {
  std::size_t count = 0;
  for (const TWireWrite& write : Writes) count += write.Bytes.size();
  return count;
}

std::string TWirePlan::Describe() const {
  const std::size_t bytes = ByteCount();
  if (bytes == 0) return "no bytes";
  return std::to_string(bytes) + (bytes == 1 ? " byte in " : " bytes in ") +
         std::to_string(Writes.size()) + (Writes.size() == 1 ? " write" : " writes");
}

std::string GarbageBytes(std::size_t count, std::mt19937& random) {
  // 253 values: every byte but NUL, STX and ETX.
  std::uniform_int_distribution<int> pick(0, 252);
  std::string bytes;
  bytes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int value = pick(random);
    // Maps 0..252 onto 1 and 4..255: value 0 becomes 1 and value 1 becomes 4, so 0, 2 and 3 never
    // appear.
    bytes.push_back(static_cast<char>(value == 0 ? 1 : value + 3));
  }
  return bytes;
}

std::vector<std::string_view> CutPieces(std::string_view bytes, const TFault& fault) {
  std::vector<std::string_view> pieces;
  if (fault.Kind == TFaultKind::Split) {
    // Count is clamped to the byte count and to at least 1; with no bytes the loop below never
    // runs and no piece results. Example: 10 bytes in 3 pieces gives base 3 and one longer piece,
    // so 4, 3, 3.
    const std::size_t count = std::max<std::size_t>(1, std::min(fault.Count, bytes.size()));
    const std::size_t base = bytes.size() / count;
    std::size_t longer = bytes.size() % count;  // the first ones take one byte more
    while (!bytes.empty()) {
      const std::size_t size = base + (longer > 0 ? 1 : 0);
      if (longer > 0) --longer;
      pieces.push_back(bytes.substr(0, size));
      bytes.remove_prefix(size);
    }
  } else if (fault.Kind == TFaultKind::Drip) {
    while (!bytes.empty()) {
      // substr stops at the end, so the last piece may be short: 10 bytes at 4 a piece gives 4, 4,
      // 2.
      pieces.push_back(bytes.substr(0, fault.Bytes));
      bytes.remove_prefix(std::min(fault.Bytes, bytes.size()));
    }
  } else {
    // Other kinds give exactly one piece, even an empty one.
    pieces.push_back(bytes);
  }
  return pieces;
}

TWirePlan PlanPieces(std::string_view bytes, const TFault& fault) {
  TWirePlan plan;
  for (std::string_view piece : CutPieces(bytes, fault))
    plan.Writes.push_back(
        {.PauseBefore = plan.Writes.empty() ? std::chrono::milliseconds{0} : fault.Pause,
         .Bytes = std::string(piece)});
  return plan;
}

TWirePlan PlanFrame(std::string_view text, const TFault* fault, std::mt19937& random) {
  TWirePlan plan;
  // The frame is built before the fault is checked, even for faults that send none of it.
  const std::string frame = EncodeFrame(text);
  if (fault == nullptr) {
    plan.Writes.push_back({.Bytes = frame});
    return plan;
  }
  if (!fault->FitsFramed())
    throw EFaultName("fault \"" + fault->Name() + "\" has no meaning over framed TCP");
  if (const std::optional<TWireEnd> end = EndWithoutAnswer(fault->Kind)) {
    plan.End = *end;
    return plan;
  }
  switch (fault->Kind) {
    case TFaultKind::NoEtx:
      // An encoded frame has at least STX and ETX, so this drops only the ETX and keeps the STX
      // and text.
      plan.Writes.push_back({.Bytes = frame.substr(0, frame.size() - 1)});
      plan.End = TWireEnd::Hold;
      break;
    case TFaultKind::Garbage:
      // The garbage goes in the same write as the frame, so the receiver sees it only as bytes
      // before the STX.
      plan.Writes.push_back({.Bytes = GarbageBytes(kGarbageBytes, random) + frame});
      break;
    case TFaultKind::Duplicate:
      plan.Writes.push_back({.Bytes = frame + frame});
      break;
    case TFaultKind::Split:
    case TFaultKind::Drip:
      return PlanPieces(frame, *fault);
    case TFaultKind::Truncate:
      // substr clamps, so a Bytes past the frame's end sends the whole frame before the close; 0
      // sends nothing and just closes.
      if (fault->Bytes > 0) plan.Writes.push_back({.Bytes = frame.substr(0, fault->Bytes)});
      plan.End = TWireEnd::Close;
      break;
    default:
      break;
  }
  return plan;
}

TWirePlan PlanHttpReply(const THttpReplyText& reply, const TFault& fault) {
  if (!fault.FitsHttp())
    throw EFaultName("fault \"" + fault.Name() + "\" has no meaning over HTTP");
  TWirePlan plan;
  if (const std::optional<TWireEnd> end = EndWithoutAnswer(fault.Kind)) {
    plan.End = *end;
    return plan;
  }
  // Faults that send a full reply leave the connection as the reply itself would: open under
  // keep-alive, closed otherwise.
  const TWireEnd afterReply = reply.KeepAlive ? TWireEnd::Open : TWireEnd::Close;
  // A HEAD reply sends no body bytes, while wholeLength still states the body's size.
  const std::string_view body = reply.HeadOnly ? std::string_view() : std::string_view(reply.Body);
  const std::string wholeLength = "Content-Length: " + std::to_string(reply.Body.size());
  switch (fault.Kind) {
    case TFaultKind::Status:
      // The whole reply in one write, only the status code changed.
      plan.Writes.push_back(
          {.Bytes = HttpHeader(reply, fault.Status, wholeLength) + std::string(body)});
      plan.End = afterReply;
      break;
    case TFaultKind::Split:
      if (reply.Version >= 11) {
        plan = PlanPieces(body, fault);
        // Each piece becomes its own chunk before Enclose adds the header, so the header stays
        // outside the chunk framing.
        for (TWireWrite& write : plan.Writes) write.Bytes = ChunkOf(write.Bytes);
        Enclose(plan, HttpHeader(reply, 200, "Transfer-Encoding: chunked"),
                reply.HeadOnly ? "" : "0\r\n\r\n");
        plan.End = afterReply;
        break;
      }
      // An HTTP/1.0 peer gets Split under Content-Length; PlanPieces still cuts by Count, since
      // the fault's kind is still Split.
      [[fallthrough]];
    case TFaultKind::Drip:
      plan = PlanPieces(body, fault);
      Enclose(plan, HttpHeader(reply, 200, wholeLength), "");
      plan.End = afterReply;
      break;
    case TFaultKind::Truncate:
      plan.Writes.push_back({.Bytes = HttpHeader(reply, 200, wholeLength) +
                                      std::string(body.substr(0, fault.Bytes))});
      plan.End = TWireEnd::Close;
      break;
    default:
      break;
  }
  return plan;
}
