#include <gtest/gtest.h>

#include "ClientExchanges.h"

namespace {

TEST(RunExchange, ErrorsBecomeTheOperatorMessages) {
  const TExchangeOutcome ok = RunExchange([] { return std::string("reply"); });
  EXPECT_TRUE(ok.Succeeded);
  EXPECT_EQ(ok.Reply, "reply");
  EXPECT_TRUE(ok.Messages.empty());

  const auto status = []() -> std::string {
    throw EHttpStatusError(500, "HTTP/1.0 500 Internal Server Error", "<b>broken</b>");
  };
  const TExchangeOutcome local = RunExchange(status);
  EXPECT_FALSE(local.Succeeded);
  EXPECT_EQ(local.Reply, "");
  EXPECT_EQ(local.Messages, std::vector<std::string>{"HTTP/1.0 500 Internal Server Error"});

  const TExchangeOutcome remote = RunExchange(status, true);
  EXPECT_EQ(remote.Messages,
            (std::vector<std::string>{"Server Error: <b>broken</b>",
                                      "Message: HTTP/1.0 500 Internal Server Error"}));

  const TExchangeOutcome failed =
      RunExchange([]() -> std::string { throw EProtocolError("Read timed out."); }, true);
  EXPECT_FALSE(failed.Succeeded);
  EXPECT_EQ(failed.Messages, std::vector<std::string>{"Read timed out."});
}

}  // namespace
