/*
 * Turns the raw bytes of one direction of an exchange into hex-and-text rows and into notes on how
 * a receiver of that kind would read them. DumpBytes pairs MakeRows, built through TDumpRows,
 * which marks the bytes FindUtf8Faults reports, with NoteBytes. NoteBytes picks by kind:
 * NoteFrames replays the bytes through a tracing TFrameReceiver, NoteHttp walks messages by
 * Content-Length or chunked coding, and NoteText checks a bare text. It then orders the notes by
 * offset. FormatByteDump and FormatExchangeDump render a dump as text, while FormatHexDump builds
 * its own plainer form without the rows.
 */
#include "ByteDump.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <optional>

#include "FrameReceiver.h"
#include "Utf8Text.h"

namespace {

// Matched at the start of a text in NoteText, and as one whole character in TDumpRows::Row, which
// shows it as "<BOM>".
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Notes on faults of one text, before the rest are counted in one note.
constexpr std::size_t kFaultNotes = 16;

// Only exactly one takes the singular: Count(1, "byte", "bytes") gives "1 byte", and Count(0, ...)
// gives "0 bytes".
std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string AtOffset(std::size_t offset) {
  return " at offset " + std::to_string(offset);
}

// Two lowercase digits, high nibble first: 0xE9 gives "e9".
std::string HexByte(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[byte >> 4], kDigits[byte & 15]};
}

// How a byte below 0x20 or 0x7F reads in the text column.
std::string ControlName(unsigned char byte) {
  // Also reached for bytes the UTF-8 check rejects, so the default case covers high bytes too:
  // 0x1B gives "<1B>" and 0xE9 gives "<E9>".
  switch (byte) {
    case 0x00:
      return "<NUL>";
    case 0x02:
      return "<STX>";
    case 0x03:
      return "<ETX>";
    case 0x09:
      return "<TAB>";
    case 0x0A:
      return "<LF>";
    case 0x0D:
      return "<CR>";
    default: {
      std::string name = HexByte(byte);
      std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      });
      return "<" + name + ">";
    }
  }
}

// Builds every row at once through a temporary TDumpRows over a shared copy of the bytes, unlike a
// window, which asks for rows one at a time.
std::vector<TDumpRow> MakeRows(std::string_view bytes) {
  const TDumpRows rows{std::make_shared<const std::string>(bytes)};
  std::vector<TDumpRow> made;
  made.reserve(rows.Count());
  for (std::size_t i = 0; i < rows.Count(); ++i) made.push_back(rows.Row(i));
  return made;
}

// Notes on a text that the receiver decodes: a byte-order mark at its start, runs of
// NUL (unless the receiver reports them itself), and every byte sequence that is not
// UTF-8. at is the text's offset in the dump.
void NoteText(std::string_view text, std::size_t at, bool noteNuls, std::vector<TDumpNote>& notes) {
  // Only a mark at the text's very start is noted; one further in shows only in the rows.
  if (text.starts_with(kByteOrderMark))
    notes.push_back({.Offset = at, .Text = "byte-order mark" + AtOffset(at)});
  // With noteNuls false the loop never runs. Each run of NULs becomes one note and i jumps past
  // it: two NULs at text index 3 with at = 10 give "2 NULs at offset 13".
  for (std::size_t i = 0; noteNuls && i < text.size();) {
    if (text[i] != kNul) {
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < text.size() && text[i + run] == kNul) ++run;
    notes.push_back({.Offset = at + i, .Text = Count(run, "NUL", "NULs") + AtOffset(at + i)});
    i += run;
  }
  // A text in another encoding has a fault in every other word: the first ones tell
  // the story, and the rows show every one of them.
  const std::vector<TUtf8Fault> faults = FindUtf8Faults(text);
  // At most kFaultNotes single notes. With 20 faults, 16 notes follow, plus one "4 more sequences
  // not UTF-8 from offset ..." at the seventeenth fault's offset.
  const std::size_t shown = std::min(faults.size(), kFaultNotes);
  for (std::size_t i = 0; i < shown; ++i)
    notes.push_back(
        {.Offset = at + faults[i].Offset, .Text = "not UTF-8" + AtOffset(at + faults[i].Offset)});
  if (faults.size() > shown) {
    notes.push_back({.Offset = at + faults[shown].Offset,
                     .Text = Count(faults.size() - shown, "more sequence", "more sequences") +
                             " not UTF-8 from offset " +
                             std::to_string(at + faults[shown].Offset)});
  }
}

// Anything other than TimedOut reads "a close"; every caller passes only an end that is not
// Complete.
std::string CutBy(TReadEnd end) {
  return end == TReadEnd::TimedOut ? "a time-out" : "a close";
}

// Feeds the bytes to the receiver that reads them and tells its decisions.
void NoteFrames(std::string_view bytes, TFrameReceiver::TMode mode, TReadEnd end,
                std::vector<TDumpNote>& notes) {
  using TStep = TFrameReceiver::TStep;
  // Trace makes the receiver record its decisions into steps during each Feed. The loop reads them
  // after that Feed and clears them before the next.
  TFrameReceiver receiver(mode);
  std::vector<TStep> steps;
  receiver.Trace(&steps);
  std::size_t pos = 0;
  std::size_t frameStart = 0;  // where the text under way began: its STX, or its first byte
  int messages = 0;
  bool inFrame = false;
  bool overflowed = false;
  // Feed can stop part-way, so what it did not consume is fed again. After an overflow the walk
  // stops, because the receiver has given up on the text.
  while (pos < bytes.size() && !overflowed) {
    const TFrameReceiver::TFeedResult fed = receiver.Feed(bytes.substr(pos));
    pos += fed.Consumed;
    overflowed = fed.Status == TFrameReceiver::TStatus::Overflow;
    for (const TStep& step : steps) {
      switch (step.Kind) {
        case TStep::TKind::Start:
          // Started on a Start step means a frame was already under way and this STX discarded it.
          // Otherwise Dropped counts stray bytes that came before the STX.
          if (step.Started) {
            notes.push_back({.Offset = frameStart,
                             .Text = "frame" + AtOffset(frameStart) + " dropped by a new STX" +
                                     AtOffset(step.Offset)});
          } else if (step.Dropped > 0) {
            notes.push_back({.Offset = frameStart,
                             .Text = Count(step.Dropped, "byte", "bytes") + " before STX dropped"});
          }
          // messages counts frames already completed in these bytes, so this STX opens another one
          // in the same read.
          if (messages > 0)
            notes.push_back({.Offset = step.Offset,
                             .Text = "a second frame in the same read" + AtOffset(step.Offset)});
          frameStart = step.Offset;
          inFrame = true;
          break;
        case TStep::TKind::Nul:
          notes.push_back(
              {.Offset = step.Offset,
               .Text = Count(step.Length, "NUL", "NULs") + AtOffset(step.Offset) + " dropped"});
          break;
        case TStep::TKind::Message: {
          // Counts the characters of the text the receiver hands over, not the frame's raw bytes.
          const std::size_t characters = CountUtf8Characters(receiver.Message());
          // With the STX at 0 and the ETX at 9, the note reads "frame of 10 bytes" and the text
          // checked is bytes 1 to 8. NUL runs are not rechecked there, because the receiver
          // already reported them as Nul steps.
          if (step.Started) {
            notes.push_back({.Offset = frameStart,
                             .Text = "frame of " +
                                     Count(step.Offset + 1 - frameStart, "byte", "bytes") +
                                     ", text of " + Count(characters, "character", "characters")});
            NoteText(bytes.substr(frameStart + 1, step.Offset - frameStart - 1), frameStart + 1,
                     false, notes);
          } else {
            // The receiver hands over what it holds at any ETX; a server's buffer
            // still holds the text it handed over last.
            notes.push_back({.Offset = step.Offset,
                             .Text = "ETX without STX" + AtOffset(step.Offset) +
                                     " hands over a text of " +
                                     Count(characters, "character", "characters")});
          }
          ++messages;
          inFrame = false;
          // Whatever follows this ETX is counted from the next byte, both for a later frame's
          // dropped bytes and for the leftovers below.
          frameStart = step.Offset + 1;
          break;
        }
        case TStep::TKind::Overflow:
          notes.push_back({.Offset = step.Offset,
                           .Text = "text longer than " + Count(receiver.Limit(), "byte", "bytes") +
                                   " without a frame end" + AtOffset(step.Offset)});
          break;
      }
    }
    steps.clear();
    // A client's exchange ends with its reply; what follows waits for the next one.
    if (mode == TFrameReceiver::TMode::Client && messages > 0 && pos < bytes.size()) {
      // The client receiver stops at its first reply, so the rest is summed in one note and the
      // walk ends here.
      notes.push_back({.Offset = pos,
                       .Text = Count(bytes.size() - pos, "byte", "bytes") +
                               " after ETX kept for the next reply"});
      return;
    }
  }
  // Nothing is left to say when the last ETX ended the bytes, or when an overflow note already
  // covers the tail.
  if (overflowed || frameStart >= bytes.size()) return;
  if (inFrame) {
    // frameStart is the STX here, so the count includes it, and the text checked begins one byte
    // later.
    const std::size_t frameBytes = bytes.size() - frameStart;
    NoteText(bytes.substr(frameStart + 1), frameStart + 1, false, notes);
    notes.push_back({.Offset = frameStart,
                     .Text = end == TReadEnd::Complete
                                 ? "frame without ETX"
                                 : "frame cut off by " + CutBy(end) + " after " +
                                       Count(frameBytes, "byte", "bytes")});
    return;
  }
  // Outside a frame, rest is either the whole input when no STX ever came, or the tail after the
  // last ETX: an ETX at 9 in 15 bytes leaves 5.
  const std::size_t rest = bytes.size() - frameStart;
  notes.push_back({.Offset = frameStart,
                   .Text = messages == 0 ? "no STX in " + Count(rest, "byte", "bytes")
                                         : Count(rest, "byte", "bytes") + " after ETX"});
  if (end != TReadEnd::Complete)
    notes.push_back({.Offset = frameStart, .Text = "read cut off by " + CutBy(end)});
}

// ASCII case folding only; strings of different lengths never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs only, the padding allowed around a header field's name and value.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of the first header field of that name in head (start line excluded).
std::optional<std::string_view> HeaderField(std::string_view head, std::string_view name) {
  // Splits head at CRLF, with a last line that may lack one. Lines without a colon are skipped,
  // and the first matching name wins, even when the field repeats.
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t lineEnd = head.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) lineEnd = head.size();
    std::string_view line = head.substr(pos, lineEnd - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, colon)), name))
      return Trim(line.substr(colon + 1));
    pos = lineEnd + 2;
  }
  return std::nullopt;
}

// Length of a chunked body from its start, or nullopt when it does not end in bytes.
std::optional<std::size_t> ChunkedLength(std::string_view body) {
  // Reads each size line's leading hex digits and ignores anything after them. For
  // "5\r\nhello\r\n0\r\n\r\n", the first chunk moves pos to 10, the zero line moves it to 13, the
  // empty line is found at 13, and the result is 15.
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lineEnd = body.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    std::size_t digits = 0;
    for (std::size_t i = pos; i < lineEnd && std::isxdigit(static_cast<unsigned char>(body[i]));
         ++i) {
      // Checked before multiplying, so the size stops far short of overflowing std::size_t; a
      // larger size counts as no end.
      if (size > (std::size_t{1} << 40)) return std::nullopt;
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(body[i])));
      size = size * 16 + static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    pos = lineEnd + 2;
    if (size == 0) {
      // Trailer fields, then the empty line.
      const std::size_t end = body.find("\r\n", pos);
      if (end == std::string_view::npos) return std::nullopt;
      if (end == pos) return end + 2;
      // With trailer fields present, the body ends at the first blank line after them.
      const std::size_t trailers = body.find("\r\n\r\n", pos);
      if (trailers == std::string_view::npos) return std::nullopt;
      return trailers + 4;
    }
    // The chunk's data and its closing CRLF must both be present; only the length is checked, not
    // that those two bytes are CR and LF.
    if (pos + size + 2 > body.size()) return std::nullopt;
    pos += size + 2;
  }
}

// Walks the messages one after another. Each gets a start-line note, a header-size note and its
// body notes. A complete body moves pos to the next message, and an incomplete one ends the walk.
void NoteHttp(std::string_view bytes, TReadEnd end, std::vector<TDumpNote>& notes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t headEnd = bytes.find("\r\n\r\n", pos);
    std::size_t lineEnd = bytes.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) lineEnd = bytes.size();
    std::string_view startLine = bytes.substr(pos, lineEnd - pos);
    const bool isReply = startLine.starts_with("HTTP/");
    notes.push_back({.Offset = pos,
                     .Text = std::string(isReply ? "status line: " : "request line: ") +
                             DecodeUtf8(startLine)});
    if (headEnd == std::string_view::npos) {
      notes.push_back({.Offset = pos,
                       .Text = end == TReadEnd::Complete ? "header without its empty line"
                                                         : "header cut off by " + CutBy(end)});
      return;
    }
    const std::size_t bodyStart = headEnd + 4;
    // The header fields, between the start line and the empty line.
    const std::size_t fieldsStart = std::min(lineEnd + 2, headEnd);
    std::string_view head = bytes.substr(fieldsStart, headEnd - fieldsStart);
    notes.push_back(
        {.Offset = pos, .Text = "header of " + Count(bodyStart - pos, "byte", "bytes")});
    std::string_view available = bytes.substr(bodyStart);
    std::size_t bodyLength = 0;
    bool complete = true;
    bool chunked = false;
    std::optional<std::string_view> length = HeaderField(head, "Content-Length");
    std::optional<std::string_view> coding = HeaderField(head, "Transfer-Encoding");
    // "HTTP/1.1 " is nine characters, so index 9 is the status code's first digit, and a 1 marks
    // an interim reply.
    const bool interim = isReply && startLine.size() >= 10 && startLine[9] == '1';
    // Chunked coding wins over any Content-Length in the same header.
    if (coding && EqualsNoCase(*coding, "chunked")) {
      chunked = true;
      std::optional<std::size_t> chunks = ChunkedLength(available);
      complete = chunks.has_value();
      bodyLength = chunks.value_or(available.size());
    } else if (length) {
      std::size_t stated = 0;
      // Digits only, at most 15 of them so stated cannot overflow. A bad or empty value ends the
      // walk, since the next message's start is unknown.
      bool valid = !length->empty() && length->size() <= 15;
      for (char c : *length) {
        if (c < '0' || c > '9')
          valid = false;
        else
          stated = stated * 10 + static_cast<std::size_t>(c - '0');
      }
      if (!valid) {
        notes.push_back({.Offset = bodyStart, .Text = "Content-Length is no number"});
        return;
      }
      // bodyLength is clipped to the bytes at hand, so the body view never reaches past the end.
      complete = stated <= available.size();
      bodyLength = std::min(stated, available.size());
      if (!complete) {
        notes.push_back({.Offset = bodyStart,
                         .Text = "body cut off by " +
                                 (end == TReadEnd::Complete ? std::string("the end of the bytes")
                                                            : CutBy(end)) +
                                 " after " + std::to_string(available.size()) + " of " +
                                 Count(stated, "byte", "bytes")});
      }
    } else if (interim || !isReply) {
      // A request without a length, and an interim reply, carry no body.
      bodyLength = 0;
    } else {
      // A reply without a length runs until the close.
      bodyLength = available.size();
    }
    std::string_view body = available.substr(0, bodyLength);
    if (chunked) {
      notes.push_back(
          {.Offset = bodyStart,
           .Text = "chunked body of " + Count(body.size(), "byte", "bytes") + AtOffset(bodyStart)});
      if (!complete)
        notes.push_back({.Offset = bodyStart,
                         .Text = end == TReadEnd::Complete ? "chunked body without its last chunk"
                                                           : "body cut off by " + CutBy(end)});
    } else if (!body.empty()) {
      notes.push_back({.Offset = bodyStart,
                       .Text = "body of " + Count(body.size(), "byte", "bytes") +
                               AtOffset(bodyStart) + ", text of " +
                               Count(CountDecodedCharacters(body), "character", "characters")});
      NoteText(body, bodyStart, true, notes);
    }
    // After an incomplete body, where the next message begins cannot be known.
    if (!complete) return;
    pos = bodyStart + bodyLength;
  }
}

// Both framed kinds share one name, and any kind that falls out of the switch reads "text".
const char* KindName(TDumpKind kind) {
  switch (kind) {
    case TDumpKind::Framed:
    case TDumpKind::FramedReply:
      return "framed TCP";
    case TDumpKind::Http:
      return "HTTP";
    case TDumpKind::Text:
      break;
  }
  return "text";
}

}  // namespace

// One flag per byte. Each fault marks its Length bytes, so Row can show them one by one as "<XX>".
TDumpRows::TDumpRows(std::shared_ptr<const std::string> bytes)
    : fBytes(std::move(bytes)), fFaulty(fBytes->size(), false) {
  for (const TUtf8Fault& fault : FindUtf8Faults(*fBytes))
    std::fill_n(fFaulty.begin() + static_cast<std::ptrdiff_t>(fault.Offset), fault.Length, true);
}

TDumpRow TDumpRows::Row(std::size_t index) const {
  // Row 2 starts at offset 32, and the last row holds whatever is left, fewer than 16 bytes.
  const std::size_t start = index * kDumpRowBytes;
  TDumpRow row{.Offset = start, .Hex = {}, .Text = {}};
  const std::size_t end = std::min(fBytes->size(), start + kDumpRowBytes);
  for (std::size_t i = start; i < end; ++i) {
    const unsigned char byte = static_cast<unsigned char>((*fBytes)[i]);
    // One space between pairs and two before the ninth, so a full row's Hex is 48 characters, the
    // kHexWidth of FormatByteDump.
    if (i > start) row.Hex += i - start == 8 ? "  " : " ";
    row.Hex += HexByte(byte);
    // Checked first, so a rejected lead byte shows as, for example, "<E9>" and never starts a
    // character.
    if (fFaulty[i]) {
      row.Text += ControlName(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      row.Text += ControlName(byte);
    } else if (byte < 0x80) {
      row.Text += static_cast<char>(byte);
    } else if ((byte & 0xC0) == 0xC0) {
      // A well-formed character shows whole in the row where it starts.
      std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      // Takes the character's length from its lead byte: 4 from 0xF0, 3 from 0xE0, otherwise 2.
      // Good continuation bytes add nothing, so a character crossing a row boundary shows only in
      // the row where it starts.
      std::string_view character = std::string_view(*fBytes).substr(i, length);
      row.Text += character == kByteOrderMark ? std::string("<BOM>") : std::string(character);
    }
  }
  return row;
}

std::vector<TDumpNote> NoteBytes(std::string_view bytes, TDumpKind kind, TReadEnd end) {
  std::vector<TDumpNote> notes;
  // Empty bytes from a cut read get this one note. Empty complete bytes go on to their kind's
  // handler.
  if (bytes.empty() && end != TReadEnd::Complete) {
    notes.push_back({.Offset = 0, .Text = "nothing received before " + CutBy(end)});
    return notes;
  }
  switch (kind) {
    case TDumpKind::Framed:
      NoteFrames(bytes, TFrameReceiver::TMode::Server, end, notes);
      break;
    case TDumpKind::FramedReply:
      NoteFrames(bytes, TFrameReceiver::TMode::Client, end, notes);
      break;
    case TDumpKind::Http:
      NoteHttp(bytes, end, notes);
      break;
    case TDumpKind::Text:
      notes.push_back({.Offset = 0,
                       .Text = "text of " + Count(bytes.size(), "byte", "bytes") + ", " +
                               Count(CountDecodedCharacters(bytes), "character", "characters")});
      NoteText(bytes, 0, true, notes);
      break;
  }
  // A stable sort keeps notes at equal offsets in the order they were pushed, for example an HTTP
  // start line before its header's size.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const TDumpNote& a, const TDumpNote& b) { return a.Offset < b.Offset; });
  return notes;
}

TByteDump DumpBytes(std::string_view bytes, TDumpKind kind, TReadEnd end) {
  return {.Size = bytes.size(), .Rows = MakeRows(bytes), .Notes = NoteBytes(bytes, kind, end)};
}

TByteDump DumpBytes(const TWireBytes& wire) {
  return DumpBytes(wire.Bytes, wire.Kind, wire.End);
}

std::vector<std::string> NoteTexts(const TByteDump& dump) {
  std::vector<std::string> texts;
  texts.reserve(dump.Notes.size());
  for (const TDumpNote& note : dump.Notes) texts.push_back(note.Text);
  return texts;
}

// For example "received: HTTP, 0 bytes, cut off by a time-out"; a Complete end adds nothing.
std::string DescribeWireBytes(std::string_view direction, const TWireBytes& wire) {
  std::string text = std::string(direction) + ": " + KindName(wire.Kind) + ", " +
                     Count(wire.Bytes.size(), "byte", "bytes");
  if (wire.End != TReadEnd::Complete) text += ", cut off by " + CutBy(wire.End);
  return text;
}

std::string FormatByteDump(std::string_view direction, const TWireBytes& wire) {
  const TByteDump dump = DumpBytes(wire);
  std::string out = "# " + DescribeWireBytes(direction, wire) + "\n";
  // Hex pairs of a full row, with the gap after the eighth.
  constexpr std::size_t kHexWidth = kDumpRowBytes * 3;
  for (const TDumpRow& row : dump.Rows) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%08zx", row.Offset);
    out += offset;
    out += "  ";
    out += row.Hex;
    // A full row gets two spaces, and a short last row gets three more for each missing byte, so
    // the text column lines up.
    out.append(kHexWidth - row.Hex.size() + 2, ' ');
    out += row.Text;
    out += '\n';
  }
  for (const TDumpNote& note : dump.Notes) out += "* " + note.Text + "\n";
  return out;
}

std::string FormatExchangeDump(std::string_view heading, const TExchangeBytes& bytes) {
  // Sent bytes come before received bytes, each under its own "# " heading.
  return "## " + std::string(heading) + "\n" + FormatByteDump("sent", bytes.Sent) +
         FormatByteDump("received", bytes.Received);
}

// Builds its own rows without TDumpRows. Bytes outside printable ASCII show as '.', missing bytes
// of the last row as three spaces, and the closing line is the total length in hex: 20 bytes end
// with "00000014". Empty input gives only "00000000".
std::string FormatHexDump(std::string_view bytes) {
  std::string out;
  for (std::size_t start = 0; start < bytes.size(); start += kDumpRowBytes) {
    char offset[24];
    std::snprintf(offset, sizeof offset, "%08zx  ", start);
    out += offset;
    const std::size_t end = std::min(bytes.size(), start + kDumpRowBytes);
    std::string printable;
    for (std::size_t i = start; i < start + kDumpRowBytes; ++i) {
      if (i < end) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        out += HexByte(byte) + " ";
        printable += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
      } else {
        out += "   ";
      }
      // The extra space after the eighth column splits each row into two groups of eight.
      if (i - start == 7) out += ' ';
    }
    out += " |" + printable + "|\n";
  }
  char total[16];
  std::snprintf(total, sizeof total, "%08zx\n", bytes.size());
  return out + total;
}
