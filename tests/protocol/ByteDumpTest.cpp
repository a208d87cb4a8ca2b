/*
 * Checks what the byte dump makes of raw wire bytes: the notes it draws from framed, reply, HTTP
 * and plain text reads, the sixteen-byte rows with control and faulty bytes named, and the printed
 * forms. A table of cases drives one parameterized test, which compares each case's notes with
 * what DumpBytes reports and checks that the dump counts every byte and that note offsets never go
 * backwards. Fixed tests then check row layout, the text format with its heading, rows and notes,
 * the one-line description, and a classic hex listing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteDump.h"
#include "ParamName.h"

namespace {

using namespace std::string_literals;

// Kind and End default to a framed read that completed, so most rows set only Name, Bytes and
// Notes.
struct TNotesCase {
  const char* Name;
  std::string Bytes;
  TDumpKind Kind = TDumpKind::Framed;
  TReadEnd End = TReadEnd::Complete;
  std::vector<std::string> Notes;
};

// Offsets count from the first byte read, and characters count after decoding, with a BOM or each
// ill-formed sequence as one character. In "each ill-formed sequence", C0 and AF are one fault
// each and the cut-off F0 9F 98 is one more, so 8 bytes give 4 characters. A server's kept text
// joins what follows: "<a/>" plus "zz" is 6 characters, where a client keeps "zz" and ETX, 3
// bytes. The HTTP header counts up to the blank line: 17 + 9 + 19 + 2 = 47 bytes. Twenty E9 bytes
// get 16 single notes and one note for the other 4.
const TNotesCase kNotesCases[] = {
    {.Name = "plain frame",
     .Bytes = "\x02<a/>\x03",
     .Notes = {"frame of 6 bytes, text of 4 characters"}},
    {.Name = "stray bytes before STX",
     .Bytes = "xyz\x02<a/>\x03",
     .Notes = {"3 bytes before STX dropped", "frame of 6 bytes, text of 4 characters"}},
    {.Name = "NULs inside the frame",
     .Bytes = "\x02<a>\0\0</a>\x03"s,
     .Notes = {"frame of 11 bytes, text of 7 characters", "2 NULs at offset 4 dropped"}},
    {.Name = "byte-order mark",
     .Bytes = "\x02\xEF\xBB\xBF<a/>\x03",
     .Notes = {"frame of 9 bytes, text of 5 characters", "byte-order mark at offset 1"}},
    {.Name = "Latin-1 byte",
     .Bytes = "\x02<a>caf\xE9</a>\x03",
     .Notes = {"frame of 13 bytes, text of 11 characters", "not UTF-8 at offset 7"}},
    {.Name = "each ill-formed sequence",
     .Bytes = "\x02\xC0\xAF"
              "a\xF0\x9F\x98\x03",
     .Notes = {"frame of 8 bytes, text of 4 characters", "not UTF-8 at offset 1",
               "not UTF-8 at offset 2", "not UTF-8 at offset 4"}},
    {.Name = "second frame in the same read",
     .Bytes = "\x02<a/>\x03\x02<b/>\x03",
     .Notes = {"frame of 6 bytes, text of 4 characters",
               "a second frame in the same read at offset 6",
               "frame of 6 bytes, text of 4 characters"}},
    {.Name = "bytes after ETX",
     .Bytes = "\x02<a/>\x03zz",
     .Notes = {"frame of 6 bytes, text of 4 characters", "2 bytes after ETX"}},
    {.Name = "new STX restarts the frame",
     .Bytes = "\x02"
              "ab\x02<a/>\x03",
     .Notes = {"frame at offset 0 dropped by a new STX at offset 3",
               "frame of 6 bytes, text of 4 characters"}},
    {.Name = "frame cut off by a time-out",
     .Bytes = "\x02<a>",
     .End = TReadEnd::TimedOut,
     .Notes = {"frame cut off by a time-out after 4 bytes"}},
    {.Name = "frame cut off by a close",
     .Bytes = "\x02<a>",
     .End = TReadEnd::Closed,
     .Notes = {"frame cut off by a close after 4 bytes"}},
    {.Name = "nothing before the time-out",
     .Bytes = "",
     .End = TReadEnd::TimedOut,
     .Notes = {"nothing received before a time-out"}},
    {.Name = "no STX before the close",
     .Bytes = "hello",
     .End = TReadEnd::Closed,
     .Notes = {"no STX in 5 bytes", "read cut off by a close"}},
    {.Name = "ETX without STX hands over what came before it",
     .Bytes = "a\x03\x02<a/>\x03",
     .Notes = {"ETX without STX at offset 1 hands over a text of 1 character",
               "a second frame in the same read at offset 2",
               "frame of 6 bytes, text of 4 characters"}},
    {.Name = "a server hands over its kept text with what follows",
     .Bytes = "\x02<a/>\x03zz\x03",
     .Notes = {"frame of 6 bytes, text of 4 characters",
               "ETX without STX at offset 8 hands over a text of 6 characters"}},
    {.Name = "a client takes one reply and keeps the rest",
     .Bytes = "\x02<a/>\x03zz\x03",
     .Kind = TDumpKind::FramedReply,
     .Notes = {"frame of 6 bytes, text of 4 characters",
               "3 bytes after ETX kept for the next reply"}},
    {.Name = "a client reply without STX",
     .Bytes = "a\x03\x02<a/>\x03",
     .Kind = TDumpKind::FramedReply,
     .Notes = {"ETX without STX at offset 1 hands over a text of 1 character",
               "6 bytes after ETX kept for the next reply"}},
    {.Name = "NULs between frames",
     .Bytes = "\x02<a/>\x03\0\0\x02<b/>\x03"s,
     .Notes = {"frame of 6 bytes, text of 4 characters", "2 NULs at offset 6 dropped",
               "a second frame in the same read at offset 8",
               "frame of 6 bytes, text of 4 characters"}},
    {.Name = "HTTP request",
     .Bytes = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n<a/>",
     .Kind = TDumpKind::Http,
     .Notes = {"request line: POST / HTTP/1.1", "header of 47 bytes",
               "body of 4 bytes at offset 47, text of 4 characters"}},
    {.Name = "HTTP body with BOM and Latin-1 byte",
     .Bytes = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n\xEF\xBB\xBF"
              "caf\xE9",
     .Kind = TDumpKind::Http,
     .Notes = {"status line: HTTP/1.1 200 OK", "header of 38 bytes",
               "body of 7 bytes at offset 38, text of 5 characters", "byte-order mark at offset 38",
               "not UTF-8 at offset 44"}},
    {.Name = "HTTP body cut off by a time-out",
     .Bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
     .Kind = TDumpKind::Http,
     .End = TReadEnd::TimedOut,
     .Notes = {"status line: HTTP/1.1 200 OK", "header of 39 bytes",
               "body cut off by a time-out after 3 of 10 bytes",
               "body of 3 bytes at offset 39, text of 3 characters"}},
    {.Name = "HTTP header cut off by a close",
     .Bytes = "HTTP/1.1 200 OK\r\nContent-",
     .Kind = TDumpKind::Http,
     .End = TReadEnd::Closed,
     .Notes = {"status line: HTTP/1.1 200 OK", "header cut off by a close"}},
    {.Name = "HTTP interim reply before the final one",
     .Bytes = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
     .Kind = TDumpKind::Http,
     .Notes = {"status line: HTTP/1.1 100 Continue", "header of 25 bytes",
               "status line: HTTP/1.1 200 OK", "header of 38 bytes"}},
    {.Name = "HTTP chunked body",
     .Bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<a/>\r\n0\r\n\r\n",
     .Kind = TDumpKind::Http,
     .Notes = {"status line: HTTP/1.1 200 OK", "header of 47 bytes",
               "chunked body of 14 bytes at offset 47"}},
    {.Name = "HTTP reply until the close",
     .Bytes = "HTTP/1.0 200 OK\r\n\r\n\x02x",
     .Kind = TDumpKind::Http,
     .Notes = {"status line: HTTP/1.0 200 OK", "header of 19 bytes",
               "body of 2 bytes at offset 19, text of 2 characters"}},
    {.Name = "many sequences that are not UTF-8",
     .Bytes = std::string(20, '\xE9'),
     .Kind = TDumpKind::Text,
     .Notes = {"text of 20 bytes, 20 characters", "not UTF-8 at offset 0", "not UTF-8 at offset 1",
               "not UTF-8 at offset 2", "not UTF-8 at offset 3", "not UTF-8 at offset 4",
               "not UTF-8 at offset 5", "not UTF-8 at offset 6", "not UTF-8 at offset 7",
               "not UTF-8 at offset 8", "not UTF-8 at offset 9", "not UTF-8 at offset 10",
               "not UTF-8 at offset 11", "not UTF-8 at offset 12", "not UTF-8 at offset 13",
               "not UTF-8 at offset 14", "not UTF-8 at offset 15",
               "4 more sequences not UTF-8 from offset 16"}},
    {.Name = "text alone",
     .Bytes = "\xEF\xBB\xBF<a>\0caf\xE9</a>"s,
     .Kind = TDumpKind::Text,
     .Notes = {"text of 15 bytes, 13 characters", "byte-order mark at offset 0",
               "1 NUL at offset 6", "not UTF-8 at offset 10"}},
};

// Each row of kNotesCases runs as its own test.
class TByteDumpNotesTest : public testing::TestWithParam<TNotesCase> {};

TEST_P(TByteDumpNotesTest, NotesSayWhatTheReceiverMakesOfTheBytes) {
  const TNotesCase& c = GetParam();
  // DumpBytes takes the kind and the read's end from the case, and only the note texts are
  // compared with the table.
  const TByteDump dump = DumpBytes(c.Bytes, c.Kind, c.End);
  EXPECT_EQ(NoteTexts(dump), c.Notes);
  // Size counts every byte passed in, including those dropped or after ETX.
  EXPECT_EQ(dump.Size, c.Bytes.size());
  // Notes may share an offset but must never step back.
  for (std::size_t i = 1; i < dump.Notes.size(); ++i)
    EXPECT_LE(dump.Notes[i - 1].Offset, dump.Notes[i].Offset);
}

INSTANTIATE_TEST_SUITE_P(Table, TByteDumpNotesTest, testing::ValuesIn(kNotesCases),
                         [](const testing::TestParamInfo<TNotesCase>& info) {
                           // ParamName turns each case's prose name into the test's name suffix.
                           return ParamName(info.param.Name);
                         });

// Rows hold sixteen bytes, so these 25 bytes split 16 and 9, and the hex is grouped in eights with
// a double space between groups.
TEST(TByteDumpRowsTest, SixteenBytesARowWithControlAndFaultyBytesNamed) {
  const std::string bytes =
      "\x02"
      "caf\xE9\xC3\xA4\0\x03\r\n\x1B"
      "abcdefghij\xEF\xBB\xBF"s;
  const TByteDump dump = DumpBytes(bytes, TDumpKind::Framed, TReadEnd::Complete);
  ASSERT_EQ(dump.Rows.size(), 2u);
  EXPECT_EQ(dump.Rows[0].Offset, 0u);
  EXPECT_EQ(dump.Rows[0].Hex, "02 63 61 66 e9 c3 a4 00  03 0d 0a 1b 61 62 63 64");
  // Control bytes show by name, a byte that is not UTF-8 shows as its hex in brackets, the valid
  // C3 A4 pair shows as itself, and 1B shows as <1B>.
  EXPECT_EQ(dump.Rows[0].Text, "<STX>caf<E9>\xC3\xA4<NUL><ETX><CR><LF><1B>abcd");
  EXPECT_EQ(dump.Rows[1].Offset, 16u);
  EXPECT_EQ(dump.Rows[1].Hex, "65 66 67 68 69 6a ef bb  bf");
  // The three BOM bytes show as a single <BOM> mark.
  EXPECT_EQ(dump.Rows[1].Text, "efghij<BOM>");
}

TEST(TByteDumpFormatTest, TextFormatHasHeadingRowsAndNotes) {
  const TWireBytes wire{.Bytes = "z\x02<a>\xE9</a>\x03", .End = TReadEnd::Complete};
  // 11 bytes fill less than a row, so 17 spaces pad the hex column out to where a full row's text
  // column starts; the frame runs from STX at offset 1 to ETX at offset 10, 10 bytes, and the
  // leading z is dropped.
  EXPECT_EQ(FormatByteDump("received", wire),
            "# received: framed TCP, 11 bytes\n"
            "00000000  7a 02 3c 61 3e e9 3c 2f  61 3e 03" +
                std::string(17, ' ') +
                "z<STX><a><E9></a><ETX>\n"
                "* 1 byte before STX dropped\n"
                "* frame of 10 bytes, text of 8 characters\n"
                "* not UTF-8 at offset 5\n");
  // An empty HTTP read that timed out still gets a description, with the way it ended in it.
  EXPECT_EQ(DescribeWireBytes("received",
                              {.Bytes = "", .Kind = TDumpKind::Http, .End = TReadEnd::TimedOut}),
            "received: HTTP, 0 bytes, cut off by a time-out");
}

// Unprintable bytes show as dots in the bar column, and the last line is the total length in hex:
// 0x17 is 23 bytes.
TEST(TByteDumpFormatTest, HexDumpReadsLikeHexdumpC) {
  // As "hexdump -C" prints these bytes.
  EXPECT_EQ(FormatHexDump("\x02<a>caf\xE9</a>\x03 and more\n"),
            "00000000  02 3c 61 3e 63 61 66 e9  3c 2f 61 3e 03 20 61 6e  |.<a>caf.</a>. an|\n"
            "00000010  64 20 6d 6f 72 65 0a                              |d more.|\n"
            "00000017\n");
  // Empty input prints only the zero length line.
  EXPECT_EQ(FormatHexDump(""), "00000000\n");
}

}  // namespace
