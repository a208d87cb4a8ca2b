#include <gtest/gtest.h>

#include "ClientExchange.h"

namespace {

TEST(ReadIntegerField, AcceptsWhatTheOperatorMayTypeAndNamesTheRest) {
  const struct {
    const char* Text;
    int Value;
  } good[] = {{"6771", 6771},
              {"  20000", 20000},
              {"-5", -5},
              {"+7", 7},
              {"$1A", 26},
              {"0x10", 16},
              {"0", 0},
              {"2147483647", 2147483647},
              {"-2147483648", -2147483647 - 1}};
  for (const auto& testCase : good) {
    EXPECT_EQ(ReadIntegerField(testCase.Text), testCase.Value) << testCase.Text;
  }
  for (const char* text : {"", " ", "abc", "12a", "6771 ", "1.5", "$", "0x", "-", "2147483648",
                           "99999999999999999999", "$G"}) {
    try {
      ReadIntegerField(text);
      ADD_FAILURE() << "accepted: '" << text << "'";
    } catch (const EProtocolError& error) {
      EXPECT_EQ(std::string(error.what()),
                "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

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
