/*
 * Checks how the client's request-fault options become at most one byte fault plus a
 * close-after-send flag, when those faults are accepted, and the one-line account of what was
 * sent. ReadRequestFaults turns the option texts into a TRequestFaults, or throws
 * std::invalid_argument naming the option and the fault text built from it. CheckFaultsFit then
 * judges that result against a boolean flag. PlanFrame or PlanPieces lay out the writes, and
 * DescribeSending turns the plan into the sentence.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrameReceiver.h"
#include "ParamName.h"
#include "RequestFaults.h"

namespace {

using std::chrono::milliseconds;

// One set of option values as typed. Split and Drip keep their "count:pause" or "bytes:pause" text
// unparsed, and Expected is the single byte fault they should yield, or none when no option is
// set.
struct TOptionsCase {
  const char* Name;
  std::string Split = "";
  std::string Drip = "";
  bool NoEtx = false;
  bool Garbage = false;
  std::optional<TFault> Expected = std::nullopt;
  const char* Error = "";  // not empty: refused, the message holding it
};

class TRequestFaultOptions : public testing::TestWithParam<TOptionsCase> {};

TEST_P(TRequestFaultOptions, ReadsOneByteFaultOrNamesTheMistake) {
  const TOptionsCase& c = GetParam();
  // A case that names an error must be refused. Reaching FAIL means the options were taken, and
  // only a message that contains the case's Error text passes.
  if (*c.Error != '\0') {
    try {
      ReadRequestFaults(c.Split, c.Drip, c.NoEtx, c.Garbage, false);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.Error), std::string::npos) << error.what();
    }
    return;
  }
  // With true as the last argument, the test expects CloseAfterSend to come back set, whatever
  // byte fault the other options chose. The "none" case expects no byte fault at all.
  const TRequestFaults faults = ReadRequestFaults(c.Split, c.Drip, c.NoEtx, c.Garbage, true);
  EXPECT_EQ(faults.Bytes, c.Expected);
  EXPECT_TRUE(faults.CloseAfterSend);
}

// The refusal messages quote the option, its text and the fault spelt out, as in "split:0:10" or
// "drip:10". A zero count is refused the same way as a word, and a drip needs both of its numbers.
INSTANTIATE_TEST_SUITE_P(
    Options, TRequestFaultOptions,
    testing::Values(
        TOptionsCase{.Name = "none"},
        TOptionsCase{
            .Name = "split",
            .Split = "3:200",
            .Expected = TFault{.Kind = TFaultKind::Split, .Count = 3, .Pause = milliseconds(200)}},
        TOptionsCase{
            .Name = "drip",
            .Drip = "10:5",
            .Expected = TFault{.Kind = TFaultKind::Drip, .Bytes = 10, .Pause = milliseconds(5)}},
        TOptionsCase{
            .Name = "no etx", .NoEtx = true, .Expected = TFault{.Kind = TFaultKind::NoEtx}},
        TOptionsCase{
            .Name = "garbage", .Garbage = true, .Expected = TFault{.Kind = TFaultKind::Garbage}},
        TOptionsCase{.Name = "two at once",
                     .NoEtx = true,
                     .Garbage = true,
                     .Error = "one of them at a time"},
        TOptionsCase{.Name = "split of no pieces",
                     .Split = "0:10",
                     .Error = "--split \"0:10\": fault \"split:0:10\": \"0\" is not a number"},
        TOptionsCase{.Name = "drip without pause",
                     .Drip = "10",
                     .Error = "--drip \"10\": fault \"drip:10\" takes 2 number(s)"},
        TOptionsCase{.Name = "split with a word", .Split = "3:soon", .Error = "\"soon\""}),
    [](const testing::TestParamInfo<TOptionsCase>& info) { return ParamName(info.param.Name); });

// NoEtx and Garbage pass only with true as the second argument and are refused with false. A split
// or a drip, each with CloseAfterSend set, passes with false.
TEST(RequestFaults, OnlySplitDripAndCloseFitHttp) {
  for (const TFaultKind kind : {TFaultKind::NoEtx, TFaultKind::Garbage}) {
    const TRequestFaults faults{.Bytes = TFault{.Kind = kind}};
    EXPECT_NO_THROW(CheckFaultsFit(faults, true));
    EXPECT_THROW(CheckFaultsFit(faults, false), std::invalid_argument);
  }
  for (const char* name : {"split:2:0", "drip:1:0"})
    EXPECT_NO_THROW(CheckFaultsFit({.Bytes = ParseFault(name), .CloseAfterSend = true}, false));
}

// One DescribeSending case. Http picks PlanPieces over the bare text instead of PlanFrame, and
// Expected is the exact sentence.
struct TDescribeCase {
  const char* Name;
  std::optional<TFault> Bytes = std::nullopt;
  bool CloseAfterSend = false;
  bool Http = false;
  const char* Expected = "";
};

class TDescribeSending : public testing::TestWithParam<TDescribeCase> {};

// The text is 12 bytes: 14 in a frame.
TEST_P(TDescribeSending, SaysWhatWasWritten) {
  const TDescribeCase& c = GetParam();
  const std::string text = "<a>\xC3\xA9xyz</a>";
  // A fixed seed, so whatever PlanFrame draws from the generator is the same on every run and the
  // expected byte counts stay fixed.
  std::mt19937 random(7);
  const TRequestFaults faults{.Bytes = c.Bytes, .CloseAfterSend = c.CloseAfterSend};
  // Over HTTP only the 12-byte body is planned, as one whole write when there is no byte fault.
  // Otherwise the text is framed and gains 2 bytes, for 14 in all.
  const TWirePlan plan =
      c.Http ? (c.Bytes ? PlanPieces(text, *c.Bytes) : TWirePlan{.Writes = {{.Bytes = text}}})
             : PlanFrame(text, c.Bytes ? &*c.Bytes : nullptr, random);
  EXPECT_EQ(DescribeSending(plan, faults, c.Http), c.Expected);
}

// Worked counts: 14 bytes at most 5 per write need 3 writes. No-etx drops one frame byte, leaving
// 13, and garbage adds 16, giving 30. A single write leaves out the pause, and the close is
// appended after "; ".
INSTANTIATE_TEST_SUITE_P(
    Descriptions, TDescribeSending,
    testing::Values(
        TDescribeCase{.Name = "split",
                      .Bytes = ParseFault("split:3:200"),
                      .Expected = "sent 14 bytes in 3 writes, 200 ms apart"},
        TDescribeCase{.Name = "split into one",
                      .Bytes = ParseFault("split:1:200"),
                      .Expected = "sent 14 bytes in 1 write"},
        TDescribeCase{.Name = "drip",
                      .Bytes = ParseFault("drip:5:50"),
                      .Expected = "sent 14 bytes in 3 writes of at most 5 bytes, 50 ms apart"},
        TDescribeCase{.Name = "drip byte by byte",
                      .Bytes = ParseFault("drip:1:0"),
                      .Expected = "sent 14 bytes in 14 writes of at most 1 byte, 0 ms apart"},
        TDescribeCase{.Name = "no etx",
                      .Bytes = ParseFault("no-etx"),
                      .Expected = "sent 13 bytes in 1 write, no ETX"},
        TDescribeCase{.Name = "garbage",
                      .Bytes = ParseFault("garbage"),
                      .Expected = "sent 30 bytes in 1 write, 16 garbage bytes before the STX"},
        TDescribeCase{.Name = "close only",
                      .CloseAfterSend = true,
                      .Expected = "sent 14 bytes in 1 write; closed without reading a reply"},
        TDescribeCase{.Name = "split and close",
                      .Bytes = ParseFault("split:2:10"),
                      .CloseAfterSend = true,
                      .Expected = "sent 14 bytes in 2 writes, 10 ms apart; closed without "
                                  "reading a reply"},
        TDescribeCase{.Name = "http split",
                      .Bytes = ParseFault("split:3:200"),
                      .Http = true,
                      .Expected = "sent the header, then 12 body bytes in 3 writes, 200 ms apart"},
        TDescribeCase{.Name = "http close",
                      .CloseAfterSend = true,
                      .Http = true,
                      .Expected = "sent the header and 12 body bytes; closed without reading a "
                                  "reply"}),
    [](const testing::TestParamInfo<TDescribeCase>& info) { return ParamName(info.param.Name); });

}  // namespace
