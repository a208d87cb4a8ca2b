/*
 * Checks the JSON side of the control interface. ParseMatcher and ParseMatchers turn request
 * bodies into TMatcher values, and ParseJournalQuery turns query parameters into a TJournalQuery.
 * JournalJson, VerifyOutcomeJson, HeldFilesJson and ErrorJson render answers. Each rejected input
 * must raise EControlRequestError with a reason that names what was wrong.
 */
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "ControlJson.h"
#include "ControlRequestError.h"
#include "HandlerFixture.h"

namespace {

namespace json = boost::json;

struct TMatcherCase {
  std::string Name;
  std::string Body;
  TMatcher Expect{};
  std::string ExpectError{};  // a part of the reason; empty: parsed
};

// A body with only a message equals a default TMatcher, which the verification test shows means at
// least one match. At most one of count, at_most and at_least may appear, and it must be a
// non-negative whole number.
TEST(ControlJsonTest, MatcherBodies) {
  const std::vector<TMatcherCase> cases = {
      {.Name = "count",
       .Body = R"({"message": "Bill", "where": "/a", "count": 2})",
       .Expect = {.Message = "Bill", .Where = "/a", .Kind = TCountKind::Exactly, .Count = 2}},
      {.Name = "default at least one",
       .Body = R"({"message": "Bill"})",
       .Expect = {.Message = "Bill"}},
      {.Name = "at most zero",
       .Body = R"({"at_most": 0})",
       .Expect = {.Kind = TCountKind::AtMost, .Count = 0}},
      {.Name = "at least",
       .Body = R"({"message": "Exit", "at_least": 3})",
       .Expect = {.Message = "Exit", .Kind = TCountKind::AtLeast, .Count = 3}},
      {.Name = "not json", .Body = "{message", .ExpectError = "not JSON"},
      {.Name = "not an object", .Body = "[1]", .ExpectError = "JSON object"},
      {.Name = "two counts", .Body = R"({"count": 1, "at_most": 2})", .ExpectError = "one of"},
      {.Name = "negative", .Body = R"({"count": -1})", .ExpectError = "whole number"},
      {.Name = "fraction", .Body = R"({"count": 1.5})", .ExpectError = "whole number"},
      {.Name = "where no string", .Body = R"({"where": 3})", .ExpectError = "\"where\" must be"},
      {.Name = "unknown key", .Body = R"({"mesage": "Bill"})", .ExpectError = "not \"mesage\""},
  };
  // A case passes either by parsing when no error is expected or by throwing a reason that
  // contains the expected part; any other exception type fails the test.
  for (const TMatcherCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      const TMatcher matcher = ParseMatcher(c.Body);
      EXPECT_EQ(c.ExpectError, "");
      EXPECT_EQ(matcher.Message, c.Expect.Message);
      EXPECT_EQ(matcher.Where, c.Expect.Where);
      EXPECT_EQ(matcher.Kind, c.Expect.Kind);
      EXPECT_EQ(matcher.Count, c.Expect.Count);
    } catch (const EControlRequestError& error) {
      EXPECT_NE(c.ExpectError, "") << error.what();
      EXPECT_NE(std::string(error.what()).find(c.ExpectError), std::string::npos) << error.what();
    }
  }
}

// A sequence is either an object holding a non-empty "sequence" array or a bare array of matchers;
// any other key, or a bad matcher inside, is rejected.
TEST(ControlJsonTest, SequenceBodies) {
  EXPECT_EQ(ParseMatchers(R"({"sequence": [{"message": "A"}, {"message": "B"}]})").size(), 2u);
  EXPECT_EQ(ParseMatchers(R"([{"message": "A"}])").at(0).Message, "A");
  EXPECT_THROW(ParseMatchers(R"({"sequence": []})"), EControlRequestError);
  EXPECT_THROW(ParseMatchers(R"({"matchers": [{}]})"), EControlRequestError);
  EXPECT_THROW(ParseMatchers(R"({"sequence": [{"count": "2"}]})"), EControlRequestError);
}

TEST(ControlJsonTest, JournalQueryParameters) {
  const TJournalQuery query = ParseJournalQuery({{"message", "Bill"},
                                                 {"listener", "http"},
                                                 {"rule", "r"},
                                                 {"result", "-3"},
                                                 {"where", "/a"},
                                                 {"since", "12"},
                                                 {"limit", "5000"}});
  EXPECT_EQ(query.Message, "Bill");
  EXPECT_EQ(query.Listener, "http");
  EXPECT_EQ(query.Rule, "r");
  EXPECT_EQ(query.Result, -3);
  EXPECT_EQ(query.Where, "/a");
  EXPECT_EQ(query.Since, 12u);
  // A limit of 5000 comes back as kMaxLimit rather than being refused, and a missing limit takes
  // kDefaultLimit.
  EXPECT_EQ(query.Limit, TJournalQuery::kMaxLimit);
  EXPECT_EQ(ParseJournalQuery({}).Limit, TJournalQuery::kDefaultLimit);
  // A since that is not a whole number or is negative, an empty limit, a result that is not a
  // number and an unknown name are each refused.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"since", "x"}, {"since", "-1"}, {"limit", ""}, {"result", "a"}, {"colour", "red"}}) {
    SCOPED_TRACE(name + "=" + value);
    EXPECT_THROW(ParseJournalQuery({{name, value}}), EControlRequestError);
  }
}

TEST(ControlJsonTest, JournalAndVerificationAnswers) {
  TJournal journal;
  const std::string request = MakeRequest("Bill", "<card>7</card>");
  // BytesIn is two more than the request, as for a request sent with one frame byte before it and
  // one after.
  journal.Append({.Time = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2},
                  .Connection = 4,
                  .Listener = "tcp",
                  .Peer = "127.0.0.1:9",
                  .Message = "Bill",
                  .Request = request,
                  .Reply = StoredReply("r"),
                  .Duration = std::chrono::microseconds(1500),
                  .BytesIn = request.size() + 2,
                  .BytesOut = 10,
                  .Framed = true});
  // Find with an empty query returns every entry. Ids start at 1, the 1500 microsecond duration is
  // rendered as 1.5 ms, and result 0 comes from the stored reply.
  const json::value page = json::parse(JournalJson(journal.Find({})));
  const json::object& entry = page.at("entries").at(0).as_object();
  EXPECT_EQ(entry.at("id").to_number<int>(), 1);
  EXPECT_EQ(entry.at("time").as_string(), "2026-01-02T00:00:00.000Z");
  EXPECT_EQ(entry.at("connection").to_number<int>(), 4);
  EXPECT_EQ(entry.at("listener").as_string(), "tcp");
  EXPECT_EQ(entry.at("peer").as_string(), "127.0.0.1:9");
  EXPECT_EQ(entry.at("message").as_string(), "Bill");
  EXPECT_EQ(entry.at("request").as_string(), request);
  EXPECT_EQ(entry.at("result").to_number<int>(), 0);
  EXPECT_EQ(entry.at("duration_ms").to_number<double>(), 1.5);
  EXPECT_EQ(entry.at("bytes_in").to_number<std::size_t>(), request.size() + 2);
  EXPECT_TRUE(entry.at("byte_notes").is_array());
  EXPECT_EQ(page.at("more").as_bool(), false);

  // The request's card is 7, so a matcher wanting 8 finds nothing. The answer names the nearest
  // entry and the condition that was false, and it shows the matcher's default at_least of 1.
  const json::value failed = json::parse(VerifyOutcomeJson(
      Verify(journal, {.Message = "Bill", .Where = "/package/parameters/card = '8'"})));
  EXPECT_EQ(failed.at("holds").as_bool(), false);
  const json::object& matcher = failed.at("matchers").at(0).as_object();
  EXPECT_EQ(matcher.at("found").to_number<int>(), 0);
  EXPECT_EQ(matcher.at("matcher").at("at_least").to_number<int>(), 1);
  EXPECT_EQ(matcher.at("nearest").at(0).at("id").to_number<int>(), 1);
  EXPECT_EQ(matcher.at("nearest").at(0).at("why").as_string(),
            "when /package/parameters/card = '8' is false");

  // Compared as parsed JSON so spacing does not matter, while the quotes in the error reason must
  // come back escaped.
  EXPECT_EQ(json::parse(HeldFilesJson({{.Name = "a.xml", .Size = 3}})),
            json::parse(R"({"files": [{"name": "a.xml", "size": 3}]})"));
  EXPECT_EQ(json::parse(ErrorJson("why \"so\"")), json::parse(R"({"error": "why \"so\""})"));
}

}  // namespace
