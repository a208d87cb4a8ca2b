// The --repeat run against an HTTP peer on 127.0.0.1: what its outcome keeps.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "JUnitReport.h"
#include "RepeatRun.h"
#include "ServerPeers.h"

namespace {

// Its text element is large, so that a failed expectation on it, like the reply itself
// and an error page, is far longer than the report shows.
const std::string kLargeText(256 * 1024, 'x');
const std::string kReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package><header><name>Result</name><version>1.0"
    "</version></header><parameters><result>0</result><text>" +
    kLargeText + "</text></parameters><userdata>u</userdata></package>";
const std::string kRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package><header><name>GetCard</name><version>1.0"
    "</version></header><parameters><pos>1</pos></parameters><userdata>u</userdata></package>";

// The marker ShortenReportText appends, at most.
constexpr std::size_t kMarkerBytes = 64;

std::size_t KeptTextBytes(const TRepeatOutcome& outcome) {
  std::size_t bytes = 0;
  for (const TJUnitCase& test : outcome.Cases) {
    bytes += test.Reply.size() + test.Error.size();
    for (const std::string& failure : test.Failures) bytes += failure.size();
  }
  return bytes;
}

struct TKeptCase {
  const char* Name;
  http::status Status;
  std::vector<TExpectation> Expectations;
  bool KeepsReply;  // the last request's reply is kept
};

// However many requests, the outcome keeps one reply and, per request, no more than the
// report shows of its error or failures.
TEST(RepeatRun, KeepsTheLastReplyAndShortTextsWhateverTheCount) {
  const std::vector<TKeptCase> cases = {
      {.Name = "answered", .Status = http::status::ok, .Expectations = {}, .KeepsReply = true},
      {.Name = "expectation quoting the large element",
       .Status = http::status::ok,
       .Expectations = {{.Path = "/package/parameters/text", .Text = "y"}},
       .KeepsReply = true},
      {.Name = "error status with a large body",
       .Status = http::status::internal_server_error,
       .Expectations = {},
       .KeepsReply = false},
  };
  for (const TKeptCase& test : cases) {
    THttpServerPeer peer(
        [&](const THttpRequest& request) { return MakeReply(request, test.Status, kReply); });
    const TSendTarget target{
        .Tcp = std::nullopt, .Url = peer.Url(), .HttpKind = THttpClientKind::Http, .Trust = {}};
    for (const int count : {3, 24}) {
      std::ostringstream errors;
      const TRepeatOutcome outcome =
          RunRepeated(target, {}, "r.xml", kRequest, std::nullopt, test.Expectations,
                      {.Count = count, .Concurrency = 1, .TimeoutMs = 20000}, errors);
      ASSERT_EQ(outcome.Cases.size(), static_cast<std::size_t>(count)) << test.Name;
      // An error status is no answer: its request has no latency figure.
      EXPECT_EQ(outcome.Figures.Count, test.KeepsReply ? static_cast<std::size_t>(count) : 0u)
          << test.Name;
      const std::size_t replyKept = test.KeepsReply ? kReply.size() : 0;
      EXPECT_EQ(outcome.Cases.back().Reply.size(), replyKept) << test.Name << " " << count;
      EXPECT_LE(KeptTextBytes(outcome), replyKept + count * (kReportTextBytes + kMarkerBytes))
          << test.Name << " " << count;
      const TJUnitCase& first = outcome.Cases.front();
      EXPECT_TRUE(first.Reply.empty()) << test.Name;
      // What is kept still says what went wrong.
      if (!test.Expectations.empty()) {
        ASSERT_EQ(first.Failures.size(), 1u) << test.Name;
        EXPECT_TRUE(first.Failures[0].starts_with("/package/parameters/text: \"xxx")) << test.Name;
        EXPECT_TRUE(first.Failures[0].ends_with(" bytes left out]")) << test.Name;
      }
      if (!test.KeepsReply) {
        EXPECT_TRUE(first.Error.starts_with("HTTP/1.1 500")) << test.Name << ": " << first.Error;
        EXPECT_EQ(outcome.Errors, static_cast<std::size_t>(count)) << test.Name;
      }
    }
  }
}

}  // namespace
