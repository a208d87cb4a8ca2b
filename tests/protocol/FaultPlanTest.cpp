/*
 * Tests how fault names are read and how each fault becomes a plan of timed writes. ParseFault
 * turns a name such as "split:3:200" into a TFault, and Name() must print the same text back.
 * FitsFramed and FitsHttp say which transport a fault belongs to. CutPieces, PlanPieces, PlanFrame
 * and PlanHttpReply turn a fault into a TWirePlan: a list of writes, each with a pause before it,
 * plus a TWireEnd that says how the connection is left afterwards. Table-driven suites compare the
 * exact bytes, pauses and end of each plan.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultPlan.h"

namespace {

using std::chrono::milliseconds;

// One round-trip case. Name becomes the gtest instance name, so it may hold only letters, digits
// and underscores (hence "no_etx" beside the text "no-etx"). Text must be the exact spelling that
// Name() prints.
struct TNameCase {
  const char* Name;
  const char* Text;
  TFault Fault;
};

// "truncate:0" expects a Truncate fault with every other member at its default, yet it prints back
// with its explicit zero. "drip:10:0" likewise keeps a zero pause in its text.
const TNameCase kNames[] = {
    {.Name = "silence", .Text = "silence", .Fault = {.Kind = TFaultKind::Silence}},
    {.Name = "reset", .Text = "reset", .Fault = {.Kind = TFaultKind::Reset}},
    {.Name = "no_etx", .Text = "no-etx", .Fault = {.Kind = TFaultKind::NoEtx}},
    {.Name = "split",
     .Text = "split:3:200",
     .Fault = {.Kind = TFaultKind::Split, .Count = 3, .Pause = milliseconds(200)}},
    {.Name = "drip",
     .Text = "drip:10:0",
     .Fault = {.Kind = TFaultKind::Drip, .Bytes = 10, .Pause = milliseconds(0)}},
    {.Name = "status", .Text = "status:503", .Fault = {.Kind = TFaultKind::Status, .Status = 503}},
    {.Name = "truncate_zero", .Text = "truncate:0", .Fault = {.Kind = TFaultKind::Truncate}},
};

class TFaultNameTest : public testing::TestWithParam<TNameCase> {};

// Checks both directions, text to fault and fault to text. Comparing two TFault values with
// EXPECT_EQ requires TFault to have operator==.
TEST_P(TFaultNameTest, ReadsAndWritesBackTheSameName) {
  const TNameCase& c = GetParam();
  EXPECT_EQ(ParseFault(c.Text), c.Fault);
  EXPECT_EQ(c.Fault.Name(), c.Text);
}

// Names each instance after its case, so a failure reads as
// Names/TFaultNameTest.ReadsAndWritesBackTheSameName/split.
INSTANTIATE_TEST_SUITE_P(Names, TFaultNameTest, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FaultName, RefusesWhatIsNoFault) {
  // Each text breaks exactly one rule. The list covers an empty or unknown kind, split with one or
  // both of its arguments missing, a zero count, a pause that is not a number, a zero-byte drip, a
  // status outside 100..999, an argument on a kind that takes none, a negative truncate, one
  // argument too many, and a pause of 700000 ms, which is over the allowed bound.
  for (const char* text : {"", "slow", "split", "split:3", "split:0:10", "split:3:x", "drip:0:5",
                           "status:99", "status:1000", "silence:1", "truncate:-1",
                           "split:3:200:1", "split:3:700000"}) {
    // Attaches the text being tried to any failure inside this loop iteration.
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseFault(text), EFaultName);
  }
}

// status works only over HTTP. no-etx, garbage and duplicate work only over framed TCP. The six
// faults in the second loop work on both.
TEST(FaultName, SaysWhereEachFaultFits) {
  EXPECT_FALSE(ParseFault("status:503").FitsFramed());
  EXPECT_TRUE(ParseFault("status:503").FitsHttp());
  for (const char* framedOnly : {"no-etx", "garbage", "duplicate"}) {
    EXPECT_TRUE(ParseFault(framedOnly).FitsFramed()) << framedOnly;
    EXPECT_FALSE(ParseFault(framedOnly).FitsHttp()) << framedOnly;
  }
  for (const char* both : {"silence", "close", "reset", "split:2:0", "drip:1:0", "truncate:4"}) {
    EXPECT_TRUE(ParseFault(both).FitsFramed()) << both;
    EXPECT_TRUE(ParseFault(both).FitsHttp()) << both;
  }
}

// Copies each view that CutPieces returns into an owned string, so the result can be compared with
// a vector<string>.
std::vector<std::string> Pieces(std::string_view bytes, const char* fault) {
  std::vector<std::string> pieces;
  for (std::string_view piece : CutPieces(bytes, ParseFault(fault))) pieces.emplace_back(piece);
  return pieces;
}

TEST(FaultPieces, SplitsEvenlyDripsInFixedSizesAndCutsInsideCharacters) {
  using V = std::vector<std::string>;
  // Split shares out the remainder from the front: 7 bytes in 3 pieces gives 3, 2, 2. Asking for 5
  // pieces of 2 bytes gives only 2 pieces and no empty ones. Drip cuts fixed 3-byte pieces, and
  // the last piece keeps the 1 byte left over.
  EXPECT_EQ(Pieces("abcdefg", "split:3:0"), (V{"abc", "de", "fg"}));
  EXPECT_EQ(Pieces("ab", "split:5:0"), (V{"a", "b"}));
  EXPECT_EQ(Pieces("abcdefg", "drip:3:0"), (V{"abc", "def", "g"}));
  // "ä" is two bytes: the second cut falls between them.
  EXPECT_EQ(Pieces("a\xC3\xA4", "split:3:0"), (V{"a", "\xC3", "\xA4"}));
  // garbage does not cut, so the bytes stay in one piece.
  EXPECT_EQ(Pieces("abc", "garbage"), (V{"abc"}));
}

// A request body under --split or --drip is planned as a reply's pieces are.
TEST(FaultPieces, PlanWritesEachPieceAfterThePause) {
  // The body is 12 bytes, so drip:4 makes 4 + 4 + 4 and three writes. Only the first write goes
  // out without a pause.
  const std::string body = "<a>\xC3\xA9xyz</a>";
  const TWirePlan plan = PlanPieces(body, ParseFault("drip:4:30"));
  ASSERT_EQ(plan.Writes.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < plan.Writes.size(); ++i) {
    joined += plan.Writes[i].Bytes;
    EXPECT_EQ(plan.Writes[i].PauseBefore, milliseconds(i == 0 ? 0 : 30)) << i;
  }
  EXPECT_EQ(joined, body);
  // The cut after four bytes falls inside the two bytes of "é".
  EXPECT_EQ(plan.Writes[0].Bytes, "<a>\xC3");
  // A cut body leaves the connection Open; the plan does not close it.
  EXPECT_EQ(plan.End, TWireEnd::Open);
}

// Expected plan for one fault applied to the frame of "<a/>". PausesMs runs parallel to Writes.
struct TPlanCase {
  const char* Name;
  const char* Fault;
  std::vector<std::string> Writes;  // "" in place of 16 garbage bytes is checked apart
  std::vector<int> PausesMs;
  TWireEnd End;
};

// The 6-byte wire form of "<a/>": STX, the text, ETX. PlanFrame writes exactly this when there is
// no fault.
const std::string F = "\x02<a/>\x03";

// silence, close and reset write nothing and differ only in End. split:3 cuts the 6 bytes into 2,
// 2, 2; drip:4 cuts them into 4 and 2. no-etx drops the ETX and holds the connection. duplicate
// sends two frames in a single write. truncate:3 keeps the first 3 bytes, counting STX, then
// closes. truncate:99 reaches past the end, so it writes the whole frame and still closes.
const TPlanCase kPlans[] = {
    {.Name = "silence", .Fault = "silence", .Writes = {}, .PausesMs = {}, .End = TWireEnd::Hold},
    {.Name = "close", .Fault = "close", .Writes = {}, .PausesMs = {}, .End = TWireEnd::Close},
    {.Name = "reset", .Fault = "reset", .Writes = {}, .PausesMs = {}, .End = TWireEnd::Reset},
    {.Name = "no_etx",
     .Fault = "no-etx",
     .Writes = {"\x02<a/>"},
     .PausesMs = {0},
     .End = TWireEnd::Hold},
    {.Name = "duplicate",
     .Fault = "duplicate",
     .Writes = {F + F},
     .PausesMs = {0},
     .End = TWireEnd::Open},
    {.Name = "split",
     .Fault = "split:3:200",
     .Writes = {"\x02<", "a/", ">\x03"},
     .PausesMs = {0, 200, 200},
     .End = TWireEnd::Open},
    {.Name = "drip",
     .Fault = "drip:4:50",
     .Writes = {"\x02<a/", ">\x03"},
     .PausesMs = {0, 50},
     .End = TWireEnd::Open},
    {.Name = "truncate",
     .Fault = "truncate:3",
     .Writes = {"\x02<a"},
     .PausesMs = {0},
     .End = TWireEnd::Close},
    {.Name = "truncate_past_end",
     .Fault = "truncate:99",
     .Writes = {F},
     .PausesMs = {0},
     .End = TWireEnd::Close},
};

class TFramePlanTest : public testing::TestWithParam<TPlanCase> {};

TEST_P(TFramePlanTest, WritesTheBytesAndPausesTheFaultNames) {
  const TPlanCase& c = GetParam();
  // A fixed seed keeps any random draw inside PlanFrame the same on every run.
  std::mt19937 random(7);
  const TFault fault = ParseFault(c.Fault);
  // The fault is passed by pointer; FramePlan.WithoutFaultIsOneFrameInOneWrite passes nullptr for
  // a plain frame.
  const TWirePlan plan = PlanFrame("<a/>", &fault, random);
  std::vector<std::string> writes;
  std::vector<int> pauses;
  for (const TWireWrite& write : plan.Writes) {
    writes.push_back(write.Bytes);
    pauses.push_back(static_cast<int>(write.PauseBefore.count()));
  }
  EXPECT_EQ(writes, c.Writes);
  EXPECT_EQ(pauses, c.PausesMs);
  EXPECT_EQ(plan.End, c.End);
}

INSTANTIATE_TEST_SUITE_P(Faults, TFramePlanTest, testing::ValuesIn(kPlans),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FramePlan, WithoutFaultIsOneFrameInOneWrite) {
  std::mt19937 random(1);
  const TWirePlan plan = PlanFrame("<a/>", nullptr, random);
  ASSERT_EQ(plan.Writes.size(), 1u);
  EXPECT_EQ(plan.Writes[0].Bytes, F);
  EXPECT_EQ(plan.End, TWireEnd::Open);
  // Describe counts bytes and writes, with the singular "write" for a count of one.
  EXPECT_EQ(plan.Describe(), "6 bytes in 1 write");
}

// Two hundred rounds on one generator draw different garbage each time. The 16 bytes must never
// contain NUL, STX or ETX, the bytes a receiver acts on. That way a receiver drops them as junk
// before the STX, and the frame that follows still arrives whole.
TEST(FramePlan, GarbageIsSixteenBytesNoReceiverKeepsBeforeTheFrame) {
  std::mt19937 random(3);
  const TFault fault = ParseFault("garbage");
  for (int round = 0; round < 200; ++round) {
    const TWirePlan plan = PlanFrame("<a/>", &fault, random);
    ASSERT_EQ(plan.Writes.size(), 1u);
    const std::string& bytes = plan.Writes[0].Bytes;
    ASSERT_EQ(bytes.size(), kGarbageBytes + F.size());
    EXPECT_EQ(bytes.substr(kGarbageBytes), F);
    // The set is built with an explicit length of 3 because a C string would stop at its leading
    // NUL.
    EXPECT_EQ(bytes.substr(0, kGarbageBytes).find_first_of(std::string("\0\x02\x03", 3)),
              std::string::npos);
  }
}

TEST(FramePlan, RefusesAFaultWithoutMeaningOverFramedTcp) {
  std::mt19937 random(1);
  const TFault fault = ParseFault("status:503");
  // A status code means nothing on framed TCP, so PlanFrame throws the same EFaultName that the
  // parser uses.
  EXPECT_THROW(PlanFrame("<a/>", &fault, random), EFaultName);
}

TEST(FramePlan, DescribesWhatWasDone) {
  std::mt19937 random(1);
  const TFault split = ParseFault("split:3:200");
  // close plans no writes at all, which Describe reports as "no bytes".
  EXPECT_EQ(PlanFrame("<a/>", &split, random).Describe(), "6 bytes in 3 writes");
  const TFault close = ParseFault("close");
  EXPECT_EQ(PlanFrame("<a/>", &close, random).Describe(), "no bytes");
}

// ---- HTTP replies under fault.

struct THttpPlanCase {
  // Writes and PausesMs are left empty in the cases that write nothing.
  const char* Name;
  const char* Fault;
  THttpReplyText Reply;
  std::vector<std::string> Writes;
  std::vector<int> PausesMs;
  TWireEnd End;
};

// The status line and Content-Type header of a plain 200 reply; each expected write repeats it.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
// Ends the head for the 4-byte body "<a/>": the length header, then the blank line.
const std::string kLength4 = "Content-Length: 4\r\n\r\n";
const std::string kChunked = "Transfer-Encoding: chunked\r\n\r\n";
// Four shapes of the same reply: HTTP/1.1 kept open, HTTP/1.1 closing, HTTP/1.0 (Version 10, never
// kept alive), and HEAD, which sends the head without the body.
const THttpReplyText kKeptOpen{.ContentType = "text/xml", .Body = "<a/>"};
const THttpReplyText kClosing{.KeepAlive = false, .ContentType = "text/xml", .Body = "<a/>"};
const THttpReplyText kHttp10{
    .Version = 10, .KeepAlive = false, .ContentType = "text/xml", .Body = "<a/>"};
const THttpReplyText kHead{.ContentType = "text/xml", .Body = "<a/>", .HeadOnly = true};

// status swaps only the code. 503 gets its reason phrase; 555 has none, so its line ends "555 "
// with a trailing blank. A closing reply adds Connection: close and ends in Close. Over HTTP/1.1,
// split switches to chunked encoding: the head travels with the first chunk, the 4-byte body goes
// out as chunks of 2, 1 and 1, and the last write carries the zero-size end chunk. HTTP/1.0 keeps
// Content-Length and cuts the body 2 and 2. A HEAD reply has no chunks to split, so one write
// holds the head alone.
const THttpPlanCase kHttpPlans[] = {
    {.Name = "silence", .Fault = "silence", .Reply = kKeptOpen, .End = TWireEnd::Hold},
    {.Name = "close", .Fault = "close", .Reply = kKeptOpen, .End = TWireEnd::Close},
    {.Name = "reset", .Fault = "reset", .Reply = kKeptOpen, .End = TWireEnd::Reset},
    {.Name = "status",
     .Fault = "status:503",
     .Reply = kKeptOpen,
     .Writes = {"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/xml\r\n" + kLength4 +
                "<a/>"},
     .PausesMs = {0},
     .End = TWireEnd::Open},
    {.Name = "status_without_a_name",
     .Fault = "status:555",
     .Reply = kClosing,
     .Writes = {"HTTP/1.1 555 \r\nContent-Type: text/xml\r\nConnection: close\r\n" + kLength4 +
                "<a/>"},
     .PausesMs = {0},
     .End = TWireEnd::Close},
    {.Name = "split_in_chunks",
     .Fault = "split:3:200",
     .Reply = kKeptOpen,
     .Writes = {kOk + kChunked + "2\r\n<a\r\n", "1\r\n/\r\n", "1\r\n>\r\n0\r\n\r\n"},
     .PausesMs = {0, 200, 200},
     .End = TWireEnd::Open},
    {.Name = "split_for_http_1_0",
     .Fault = "split:2:10",
     .Reply = kHttp10,
     .Writes = {"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n" + kLength4 + "<a", "/>"},
     .PausesMs = {0, 10},
     .End = TWireEnd::Close},
    {.Name = "split_head",
     .Fault = "split:3:200",
     .Reply = kHead,
     .Writes = {kOk + kChunked},
     .PausesMs = {0},
     .End = TWireEnd::Open},
    {.Name = "drip",
     .Fault = "drip:3:50",
     .Reply = kKeptOpen,
     .Writes = {kOk + kLength4 + "<a/", ">"},
     .PausesMs = {0, 50},
     .End = TWireEnd::Open},
    {.Name = "truncate",
     .Fault = "truncate:2",
     .Reply = kKeptOpen,
     .Writes = {kOk + kLength4 + "<a"},
     .PausesMs = {0},
     .End = TWireEnd::Close},
    {.Name = "truncate_nothing",
     .Fault = "truncate:0",
     .Reply = kKeptOpen,
     .Writes = {kOk + kLength4},
     .PausesMs = {0},
     .End = TWireEnd::Close},
};

class THttpPlanTest : public testing::TestWithParam<THttpPlanCase> {};

TEST_P(THttpPlanTest, WritesTheBytesAndPausesTheFaultNames) {
  const THttpPlanCase& c = GetParam();
  // Unlike PlanFrame, PlanHttpReply takes the fault itself and no random generator.
  const TWirePlan plan = PlanHttpReply(c.Reply, ParseFault(c.Fault));
  std::vector<std::string> writes;
  std::vector<int> pauses;
  for (const TWireWrite& write : plan.Writes) {
    writes.push_back(write.Bytes);
    pauses.push_back(static_cast<int>(write.PauseBefore.count()));
  }
  EXPECT_EQ(writes, c.Writes);
  EXPECT_EQ(pauses, c.PausesMs);
  EXPECT_EQ(plan.End, c.End);
}

INSTANTIATE_TEST_SUITE_P(Faults, THttpPlanTest, testing::ValuesIn(kHttpPlans),
                         [](const auto& info) { return std::string(info.param.Name); });

// Mirror of FramePlan.RefusesAFaultWithoutMeaningOverFramedTcp: over HTTP, the framed-only faults
// throw EFaultName.
TEST(HttpPlan, RefusesFaultsOnlyAFramedPeerHas) {
  for (const char* framedOnly : {"no-etx", "garbage", "duplicate"}) {
    SCOPED_TRACE(framedOnly);
    EXPECT_THROW(PlanHttpReply(kKeptOpen, ParseFault(framedOnly)), EFaultName);
  }
}

// 300 bytes in 2 pieces gives 150 each. 150 is 0x96, so the chunk size line reads "96"; a decimal
// "150" would fail.
TEST(HttpPlan, ChunkSizesAreHexadecimal) {
  const THttpReplyText reply{.ContentType = "text/xml", .Body = std::string(300, 'x')};
  const TWirePlan plan = PlanHttpReply(reply, ParseFault("split:2:0"));
  ASSERT_EQ(plan.Writes.size(), 2u);
  EXPECT_EQ(plan.Writes[1].Bytes, "96\r\n" + std::string(150, 'x') + "\r\n0\r\n\r\n");
}

}  // namespace
