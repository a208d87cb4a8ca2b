/*
 * Tests reply rules from three sides. TReplyRules reads a rules file and reports each mistake with
 * file, line and column. Match chooses the first rule in file order or explains the nearest miss,
 * and reply templates fill placeholders from the request. The handler then uses a TRulesFile that
 * is read again when the file changes. Current hands out shared_ptr<const TReplyRules> snapshots,
 * so requests on other threads keep the version they took while a reload brings in the next, and a
 * broken file keeps the last good rules. THandlerFixture provides the program folder, request
 * building and the log; TSteppedClock drives the delay tests.
 */
#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "HandlerFixture.h"
#include "ReplyRules.h"
#include "RuleDecision.h"
#include "SteppedClock.h"
#include "TextPattern.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// The stored reply that rules naming Bill.Declined.xml answer with.
const std::string kDeclined = StoredReply("declined");

std::string Rules(const std::string& body) { return "<rules>\n" + body + "</rules>\n"; }

// ---- Mistakes in the file: each told with file, line, column and what to do.

struct TRulesErrorCase {
  // Also the test name, with every character that is not a letter or digit turned into an
  // underscore.
  std::string Label;
  std::string Text;
  std::map<std::string, std::string> Files;  // beside the rules file
  std::string ExpectPlace;                   // "rules.xml:LINE:COLUMN" or a reply file's
  std::string ExpectText;
};

class TRulesErrorTest : public ::testing::TestWithParam<TRulesErrorCase> {};

// Writes the extra files and rules.xml into a fresh temporary folder, then requires Read to throw
// ERulesError. Its text must contain the full path with line and column followed by ": ", and the
// expected hint; a mistake in a reply file is placed in that file, not in rules.xml.
TEST_P(TRulesErrorTest, TellsWhereAndWhat) {
  const TRulesErrorCase& c = GetParam();
  TTempDir folder;
  for (const auto& [name, content] : c.Files)
    std::ofstream(folder.Path() / name, std::ios::binary) << content;
  std::ofstream(folder.Path() / "rules.xml", std::ios::binary) << c.Text;
  try {
    TReplyRules::Read(folder.Path() / "rules.xml");
    FAIL() << "the file was taken";
  } catch (const ERulesError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find((folder.Path() / c.ExpectPlace).string() + ": "), std::string::npos)
        << message;
    EXPECT_NE(message.find(c.ExpectText), std::string::npos) << message;
  }
}

// Columns point at what to change: a value where the value is wrong, a name where the name is
// wrong, the element's start where the rule as a whole is wrong. After <rule name="a"
// message="Bill" an attribute's value starts at column 38, and in when="/package/[" column 46 is
// the [ itself. Reply files keep the template's own columns: in '  <x>{{seq}} {{now}}</y>' column
// 23 is the y of </y>, though with both placeholders empty it would sit at column 10.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, TRulesErrorTest,
    ::testing::Values(
        TRulesErrorCase{.Label = "not well-formed",
                        .Text = "<rules>\n  <rule name=\"a\" message=\"Bill\">\n</rules>\n",
                        .ExpectPlace = "rules.xml:3:3",
                        .ExpectText = "not well-formed XML"},
        TRulesErrorCase{.Label = "other root",
                        .Text = "<rule name=\"a\" message=\"Bill\"/>",
                        .ExpectPlace = "rules.xml:1:1",
                        .ExpectText = "holds <rules>"},
        TRulesErrorCase{.Label = "unknown attribute",
                        .Text = Rules("  <rule name=\"a\" mesage=\"Bill\"/>\n"),
                        .ExpectPlace = "rules.xml:2:18",
                        .ExpectText = "no attribute mesage; use name, message"},
        TRulesErrorCase{.Label = "XPath that does not compile",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" when=\"/package/[\"/>\n"),
                        .ExpectPlace = "rules.xml:2:46",
                        .ExpectText = "does not compile as XPath 1.0"},
        TRulesErrorCase{.Label = "missing reply file",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\">\n"
                                      "  <reply file=\"Bill.Declined.xml\"/>\n</rule>\n"),
                        .ExpectPlace = "rules.xml:3:16",
                        .ExpectText = "\"Bill.Declined.xml\" is not in"},
        TRulesErrorCase{.Label = "unknown placeholder, told in the reply file",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\"><reply file=\"r.xml\"/>"
                                      "</rule>\n"),
                        .Files = {{"r.xml", "<package>\n  <x>{{nwo}}</x>\n</package>"}},
                        .ExpectPlace = "r.xml:2:6",
                        .ExpectText = "{{nwo}} is no placeholder; use {{/xpath}}"},
        TRulesErrorCase{.Label = "tab field that does not exist",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\"><reply file=\"r.xml\"/>"
                                      "</rule>\n"),
                        .Files = {{"r.xml", "<package>{{tab:Edit99}}</package>"}},
                        .ExpectPlace = "r.xml:1:10",
                        .ExpectText = "no edit field Edit99"},
        TRulesErrorCase{.Label = "XPath placeholder that does not compile",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\"><reply file=\"r.xml\"/>"
                                      "</rule>\n"),
                        .Files = {{"r.xml", "<package>{{/package/[}}</package>"}},
                        .ExpectPlace = "r.xml:1:21",
                        .ExpectText = "the XPath does not compile"},
        TRulesErrorCase{.Label = "reply that can never be well-formed",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\"><reply file=\"r.xml\"/>"
                                      "</rule>\n"),
                        .Files = {{"r.xml", "<package><{{seq}}/></package>"}},
                        .ExpectPlace = "r.xml:1:19",
                        .ExpectText = "even with its placeholders left empty"},
        TRulesErrorCase{.Label = "ill-formed after a placeholder on the same line",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\"><reply file=\"r.xml\"/>"
                                      "</rule>\n"),
                        .Files = {{"r.xml", "<package>\n  <x>{{seq}} {{now}}</y>\n</package>"}},
                        .ExpectPlace = "r.xml:2:23",
                        .ExpectText = "even with its placeholders left empty"},
        TRulesErrorCase{.Label = "unknown listener",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" listener=\"udp\"/>\n"),
                        .ExpectPlace = "rules.xml:2:41",
                        .ExpectText = "use tcp, http or https"},
        TRulesErrorCase{.Label = "every of zero",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" every=\"0\"/>\n"),
                        .ExpectPlace = "rules.xml:2:38",
                        .ExpectText = "no whole number above 0"},
        TRulesErrorCase{.Label = "reversed delay range",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" delay=\"900..100\"/>\n"),
                        .ExpectPlace = "rules.xml:2:38",
                        .ExpectText = "write the shorter delay first"},
        TRulesErrorCase{.Label = "delay that is no number",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" delay=\"soon\"/>\n"),
                        .ExpectPlace = "rules.xml:2:38",
                        .ExpectText = "is no delay: give whole milliseconds from 0 to 2147483647"},
        TRulesErrorCase{.Label = "delay beyond 32 bits",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" delay=\"2147483648\"/>\n"),
                        .ExpectPlace = "rules.xml:2:38",
                        .ExpectText = "is no delay: give whole milliseconds from 0 to 2147483647"},
        TRulesErrorCase{.Label = "request nodes of zero",
                        .Text = "<rules request-nodes=\"0\">\n</rules>\n",
                        .ExpectPlace = "rules.xml:1:23",
                        .ExpectText = "request-nodes=\"0\" is no whole number above 0"},
        TRulesErrorCase{
            .Label = "other attribute of rules",
            .Text = "<rules nodes=\"9\">\n</rules>\n",
            .ExpectPlace = "rules.xml:1:8",
            .ExpectText = "<rules> takes no attribute nodes; it takes request-nodes only"},
        TRulesErrorCase{.Label = "reply files and result",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" result=\"87\">"
                                      "<reply file=\"r.xml\"/></rule>\n"),
                        .Files = {{"r.xml", "<package/>"}},
                        .ExpectPlace = "rules.xml:2:1",
                        .ExpectText = "keep one of them"},
        TRulesErrorCase{.Label = "two rules of one name",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\"/>\n"
                                      "<rule name=\"a\" message=\"GetCard\"/>\n"),
                        .ExpectPlace = "rules.xml:3:7",
                        .ExpectText = "already named \"a\""},
        TRulesErrorCase{.Label = "rule without message",
                        .Text = Rules("<rule name=\"a\"/>\n"),
                        .ExpectPlace = "rules.xml:2:1",
                        .ExpectText = "names no message"},
        TRulesErrorCase{.Label = "unknown fault",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" fault=\"slow\"/>\n"),
                        .ExpectPlace = "rules.xml:2:38",
                        .ExpectText = "rule \"a\": unknown fault \"slow\"; use silence, close"},
        TRulesErrorCase{.Label = "fault without its numbers",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" fault=\"split:3\"/>\n"),
                        .ExpectPlace = "rules.xml:2:38",
                        .ExpectText = "rule \"a\": fault \"split:3\" takes 2 number(s)"},
        TRulesErrorCase{.Label = "status over framed TCP",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" listener=\"tcp\" "
                                      "fault=\"status:503\"/>\n"),
                        .ExpectPlace = "rules.xml:2:53",
                        .ExpectText = "rule \"a\": fault \"status:503\" has no meaning over "
                                      "framed TCP"},
        TRulesErrorCase{.Label = "no ETX over HTTP",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" listener=\"http\" "
                                      "fault=\"no-etx\"/>\n"),
                        .ExpectPlace = "rules.xml:2:54",
                        .ExpectText = "rule \"a\": fault \"no-etx\" has no meaning over HTTP; "
                                      "give it to a rule with listener=\"tcp\""},
        TRulesErrorCase{.Label = "duplicate over HTTPS, fault written first",
                        .Text = Rules("<rule fault=\"duplicate\" name=\"a\" message=\"Bill\" "
                                      "listener=\"https\"/>\n"),
                        .ExpectPlace = "rules.xml:2:14",
                        .ExpectText = "fault \"duplicate\" has no meaning over HTTP"},
        TRulesErrorCase{.Label = "framed only fault on every listener",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\" fault=\"garbage\"/>\n"),
                        .ExpectPlace = "rules.xml:2:38",
                        .ExpectText = "rule \"a\": fault \"garbage\" fits framed TCP only; add "
                                      "listener=\"tcp\""},
        TRulesErrorCase{.Label = "HTTP only fault on every listener",
                        .Text = Rules("<rule name=\"a\" message=\"*\" fault=\"status:500\"/>\n"),
                        .ExpectPlace = "rules.xml:2:35",
                        .ExpectText = "rule \"a\": fault \"status:500\" fits HTTP and HTTPS only; "
                                      "add listener=\"http\" or listener=\"https\""},
        TRulesErrorCase{.Label = "element other than reply",
                        .Text = Rules("<rule name=\"a\" message=\"Bill\"><answer/></rule>\n"),
                        .ExpectPlace = "rules.xml:2:31",
                        .ExpectText = "<answer> does not belong here"}),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in parameter names, so each other
      // character of the label becomes an underscore.
      std::string name = info.param.Label;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// ---- Matching: tables of requests against one rules file.

pugi::xml_document Parse(const std::string& text) {
  pugi::xml_document document;
  document.load_string(text.c_str());
  return document;
}

// One request in a sequence, with the rule that should decide it or, when none does, the expected
// near-miss text. Listener defaults to tcp.
struct TMatchStep {
  std::string Message;
  std::string Parameters;
  std::string Listener = "tcp";
  std::string ExpectRule;  // empty: none
  std::string ExpectNearMiss = {};
};

struct TMatchCase {
  std::string Label;
  std::string Rules;
  std::vector<TMatchStep> Steps;
};

class TRuleMatchTest : public ::testing::TestWithParam<TMatchCase> {};

// Rules are parsed once per case and the steps run in order against that one object, so the counts
// behind every= and first= carry from step to step. The path only labels messages; these rules
// name no reply files.
TEST_P(TRuleMatchTest, DecidesInFileOrder) {
  const TMatchCase& c = GetParam();
  auto rules = TReplyRules::Parse(c.Rules, "/nowhere/rules.xml");
  int step = 0;
  for (const TMatchStep& s : c.Steps) {
    SCOPED_TRACE("step " + std::to_string(++step));
    const pugi::xml_document request = Parse(MakeRequest(s.Message, s.Parameters));
    // Match returns the deciding rule, or none with NearMiss naming the rule that got furthest and
    // the test it failed.
    const TRuleMatch match = rules->Match(request, s.Message, s.Listener);
    EXPECT_EQ(match.Rule ? match.Rule->Name : "", s.ExpectRule);
    EXPECT_EQ(match.NearMiss, s.ExpectNearMiss);
  }
}

// A card parameter equal to the literal in the declined-card rule's when, so Bill requests
// carrying it match that rule.
const std::string kCardOf4D = "<card>0009000000000000004D0000000034CB3EFE</card>";

// locker = 31 compares as numbers in XPath, so <locker>031</locker> matches too, and GetCard has
// no near miss because no rule names it. every="3" decides matches 3 and 6 and reports the match
// count otherwise. first="2" decides the first two Exit requests, then lets the catch-all * rule
// answer. In the last case the wrong-card rule passes message and listener before its when fails,
// so it is named as the nearest.
INSTANTIATE_TEST_SUITE_P(
    Attributes, TRuleMatchTest,
    ::testing::Values(
        TMatchCase{
            .Label = "message and when",
            .Rules = Rules("<rule name=\"declined card\" message=\"Bill\" when=\"/package/"
                           "parameters/card = '0009000000000000004D0000000034CB3EFE'\"/>\n"
                           "<rule name=\"slow locker\" message=\"LockerInfo\" "
                           "when=\"/package/parameters/locker = 31\"/>\n"),
            .Steps = {{.Message = "Bill", .Parameters = kCardOf4D, .ExpectRule = "declined card"},
                      {.Message = "Bill",
                       .Parameters = "<card>1</card>",
                       .ExpectNearMiss = "nearest \"declined card\": when /package/parameters/"
                                         "card = '0009000000000000004D0000000034CB3EFE' is false"},
                      {.Message = "LockerInfo",
                       .Parameters = "<locker>31</locker>",
                       .ExpectRule = "slow locker"},
                      {.Message = "LockerInfo",
                       .Parameters = "<locker>031</locker>",
                       .ExpectRule = "slow locker"},
                      {.Message = "GetCard", .Parameters = kCardOf4D}}},
        TMatchCase{
            .Label = "listener",
            .Rules = Rules("<rule name=\"over https\" message=\"Barcode\" listener=\"https\"/>\n"),
            .Steps = {{.Message = "Barcode", .Listener = "https", .ExpectRule = "over https"},
                      {.Message = "Barcode",
                       .Listener = "http",
                       .ExpectNearMiss = "nearest \"over https\": listener https, the request "
                                         "came over http"}}},
        TMatchCase{
            .Label = "every third",
            .Rules = Rules("<rule name=\"every third\" message=\"GetCard\" every=\"3\"/>\n"),
            .Steps = {{.Message = "GetCard",
                       .ExpectNearMiss =
                           "nearest \"every third\": every=\"3\" and this is match 1"},
                      {.Message = "GetCard",
                       .ExpectNearMiss =
                           "nearest \"every third\": every=\"3\" and this is match 2"},
                      {.Message = "GetCard", .ExpectRule = "every third"},
                      {.Message = "GetCard",
                       .ExpectNearMiss =
                           "nearest \"every third\": every=\"3\" and this is match 4"},
                      {.Message = "GetCard",
                       .ExpectNearMiss =
                           "nearest \"every third\": every=\"3\" and this is match 5"},
                      {.Message = "GetCard", .ExpectRule = "every third"}}},
        TMatchCase{
            .Label = "first two, then the next rule",
            .Rules = Rules("<rule name=\"first two\" message=\"Exit\" first=\"2\"/>\n"
                           "<rule name=\"any\" message=\"*\"/>\n"),
            .Steps = {{.Message = "Exit", .ExpectRule = "first two"},
                      {.Message = "Exit", .ExpectRule = "first two"},
                      {.Message = "Exit", .ExpectRule = "any"},
                      {.Message = "NoSuchMessage", .ExpectRule = "any"}}},
        TMatchCase{
            .Label = "nearest is the rule that got furthest",
            .Rules = Rules("<rule name=\"wrong listener\" message=\"Bill\" listener=\"http\"/>\n"
                           "<rule name=\"wrong card\" message=\"Bill\" when=\"//card = 'X'\"/>\n"
                           "<rule name=\"other message\" message=\"Exit\"/>\n"),
            .Steps = {{.Message = "Bill",
                       .Parameters = "<card>Y</card>",
                       .ExpectNearMiss = "nearest \"wrong card\": when //card = 'X' is false"}}}),
    [](const auto& info) {
      // Same renaming as for the mistakes above.
      std::string name = info.param.Label;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The plain forms of when are decided by walking the request; the walk must agree
// with XPath for every request, and other forms are left to XPath.
TEST(ReplyRulesTest, PlainWhenAgreesWithXPath) {
  // Walked tells whether Parse turned the when into a WhenPath to walk. In this table only an
  // absolute path compared with = to a string literal, on either side, and a bare path are walked.
  struct TCase {
    std::string When;
    bool Walked;
  };
  const std::vector<TCase> whens = {
      {.When = "/package/parameters/card = 'A1'", .Walked = true},
      {.When = "'A1' = /package/parameters/card", .Walked = true},
      {.When = "/package/parameters/card=\"A1\"", .Walked = true},
      {.When = "/package/parameters/card = ''", .Walked = true},
      {.When = "/package/parameters/items/item/id = '7'", .Walked = true},
      {.When = "/package/parameters/pin", .Walked = true},
      {.When = "/package/parameters/card != 'A1'", .Walked = false},
      {.When = "/package/parameters/card = 'A1' or /package/parameters/pin", .Walked = false},
      {.When = "/package/parameters/locker = 31", .Walked = false},
      {.When = "//card = 'A1'", .Walked = false},
  };
  // Requests where walking texts could differ from XPath's string value: comments inside text,
  // leading spaces, several card elements of which any may match, text split over child elements,
  // repeated item ids, a number with a leading zero, and a root other than package.
  const std::vector<std::string> requests = {
      MakeRequest("Bill", "<card>A1</card>"),
      MakeRequest("Bill", "<card>A<!-- c -->1</card>"),
      MakeRequest("Bill", "<card> A1</card><pin/>"),
      MakeRequest("Bill", "<card/><card>A1</card>"),
      MakeRequest("Bill", "<card><b>A</b>1</card>"),
      MakeRequest("Bill", "<card><b><c/>A<!-- c --></b><d><e>1</e></d><f/></card><card/>"),
      MakeRequest("Bill", "<items><item><id>3</id></item><item><id>7</id></item></items>"),
      MakeRequest("Bill", "<locker>031</locker><card></card>"),
      "<package><parameters><card>A1</card></parameters></package>",
      "<other><parameters><card>A1</card></parameters></other>",
  };
  for (const TCase& c : whens) {
    auto rules = TReplyRules::Parse(
        Rules("<rule name=\"r\" message=\"Bill\" when=\"" + EscapeXmlText(c.When) + "\"/>\n"),
        "/nowhere/rules.xml");
    const TReplyRule& rule = *rules->Rules()[0];
    // A non-empty WhenPath means the rule is decided by walking instead of XPath.
    EXPECT_EQ(!rule.WhenPath.empty(), c.Walked) << c.When;
    const pugi::xpath_query query(c.When.c_str());
    for (const std::string& text : requests) {
      pugi::xml_document request;
      // Comments and whitespace-only text are kept so both evaluations see the same nodes;
      // pugixml's default flags would drop them.
      request.load_string(text.c_str(), pugi::parse_default | pugi::parse_comments |
                                            pugi::parse_ws_pcdata);
      // EvaluateWhen must give the XPath boolean for every request, whether it walks or falls back
      // to XPath.
      EXPECT_EQ(EvaluateWhen(rule, request), query.evaluate_boolean(request))
          << c.When << "\n" << text;
    }
  }
}

// With three reply files and seq 1 to 5, the default rule goes through them by seq and comes back
// to 1.xml at seq 4. cycle="no" stays on the last file from seq 3 on.
TEST(ReplyRulesTest, RepliesCycleOrStayOnTheLast) {
  TTempDir folder;
  for (const char* name : {"1.xml", "2.xml", "3.xml"})
    std::ofstream(folder.Path() / name) << "<package/>";
  const std::string replies = "<reply file=\"1.xml\"/><reply file=\"2.xml\"/><reply file=\"3.xml\"/>";
  auto rules = TReplyRules::Parse(
      Rules("<rule name=\"cycle\" message=\"A\">" + replies + "</rule>\n" +
            "<rule name=\"stay\" message=\"A\" cycle=\"no\">" + replies + "</rule>\n"),
      folder.Path() / "rules.xml");
  std::vector<std::string> cycled;
  std::vector<std::string> stayed;
  for (std::uint64_t seq = 1; seq <= 5; ++seq) {
    cycled.push_back(TReplyRules::ChooseReplyFile(*rules->Rules()[0], seq)->Name());
    stayed.push_back(TReplyRules::ChooseReplyFile(*rules->Rules()[1], seq)->Name());
  }
  EXPECT_EQ(cycled, (std::vector<std::string>{"1.xml", "2.xml", "3.xml", "1.xml", "2.xml"}));
  EXPECT_EQ(stayed, (std::vector<std::string>{"1.xml", "2.xml", "3.xml", "3.xml", "3.xml"}));
}

// A name the server does not know is no mistake (a response file may answer it), but
// is most likely a slip: one warning line says where and which known names are nearest.
TEST(ReplyRulesTest, UnknownMessageNameIsAWarningNamingTheNearest) {
  auto rules = TReplyRules::Parse(Rules("<rule name=\"a\" message=\"Bil\" result=\"1\"/>\n"
                                        "<rule name=\"b\" message=\"*\" result=\"2\"/>\n"
                                        "<rule name=\"c\" message=\"Bill\" result=\"3\"/>\n"
                                        "<rule name=\"d\" message=\"Lockerinfo\" result=\"4\"/>\n"
                                        "<rule name=\"e\" message=\"CardInfo03\" result=\"5\"/>\n"),
                                  "/r/rules.xml");
  // A warning does not drop a rule: all five are kept.
  EXPECT_EQ(rules->Count(), 5u);
  const std::string unknown = "\" is no message the server knows; the nearest known: ";
  // Bill and the wildcard give no warning. Each place points at the message value (column 25 on
  // these lines), and CardInfo03 names two nearest known names.
  EXPECT_EQ(rules->Warnings(),
            (std::vector<std::string>{
                "/r/rules.xml:2:25: warning: message=\"Bil" + unknown + "Bill",
                "/r/rules.xml:5:25: warning: message=\"Lockerinfo" + unknown + "LockerInfo",
                "/r/rules.xml:6:25: warning: message=\"CardInfo03" + unknown +
                    "CardInfo01, CardInfo02"}));
}

// 200 draws from 100..105 must stay between 100 and 105 and must not all be equal; a single number
// is a fixed delay.
TEST(ReplyRulesTest, DelayRangeStaysInsideItsBounds) {
  auto rules = TReplyRules::Parse(Rules("<rule name=\"r\" message=\"A\" delay=\"100..105\"/>\n"
                                        "<rule name=\"f\" message=\"A\" delay=\"2500\"/>\n"),
                                  "/nowhere/rules.xml");
  std::set<std::int64_t> seen;
  for (int i = 0; i < 200; ++i) seen.insert(TReplyRules::ChooseDelay(*rules->Rules()[0])->count());
  EXPECT_GE(*seen.begin(), 100);
  EXPECT_LE(*seen.rbegin(), 105);
  EXPECT_GT(seen.size(), 1u);
  EXPECT_EQ(TReplyRules::ChooseDelay(*rules->Rules()[1]), 2500ms);
}

// ---- Templates.

struct TTemplateCase {
  std::string Label;
  std::string Template;
  std::string Expect;  // a regular expression the filled reply must match whole
};

class TReplyTemplateTest : public ::testing::TestWithParam<TTemplateCase> {};

// Fills each template from one Bill request with seq 4, the server tabs with Edit17 changed and a
// fixed time, then matches the whole result against the case's regular expression.
TEST_P(TReplyTemplateTest, FillsFromTheRequest) {
  const TTemplateCase& c = GetParam();
  TControlValues values = ServerTabDefaults();
  // The angle brackets show that tab text is escaped when filled in.
  values.Texts["Edit17"] = "card <17>";
  TServerTabs tabs(std::make_shared<const TControlValues>(values));
  const pugi::xml_document request =
      Parse(MakeRequest("Bill", "<booking>B-7 &amp; co</booking><note>a&#xD;b\r\nc</note>", "u1"));
  TReplyTemplate compiled(c.Template, "r.xml");
  const std::string filled = compiled.Fill({.Request = &request,
                                            .Seq = 4,
                                            .Tabs = &tabs,
                                            .Now = {2026, 12, 31, 23, 30, 0}});
  EXPECT_TRUE(MatchesWhole(filled, c.Expect)) << filled;
}

// XPath and tab values are escaped as text, and a CR is written as &#13; so it is kept when the
// reply is parsed again. now+N and now-N shift the fixed time by N seconds, so +3600 carries into
// the next day, and random:N gives N digits. Single braces are not placeholders and stay as
// written; the backslashes only escape them in the regular expression.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, TReplyTemplateTest,
    ::testing::Values(
        TTemplateCase{.Label = "XPath text escaped",
                      .Template = "<p><b>{{/package/parameters/booking}}</b></p>",
                      .Expect = "<p><b>B-7 &amp; co</b></p>"},
        TTemplateCase{.Label = "XPath text keeps a carriage return a carriage return",
                      .Template = "<p>{{/package/parameters/note}}</p>",
                      .Expect = "<p>a&#13;b\nc</p>"},
        TTemplateCase{.Label = "XPath that selects nothing",
                      .Template = "<p>{{/package/none}}</p>",
                      .Expect = "<p></p>"},
        TTemplateCase{.Label = "now and now plus an hour",
                      .Template = "<p a=\"{{now}}\">{{now+3600}}</p>",
                      .Expect = "<p a=\"2026-12-31T23:30:00\">2027-01-01T00:30:00</p>"},
        TTemplateCase{.Label = "now minus a day",
                      .Template = "<p>{{now-86400}}</p>",
                      .Expect = "<p>2026-12-30T23:30:00</p>"},
        TTemplateCase{.Label = "seq", .Template = "<p>{{seq}}</p>", .Expect = "<p>4</p>"},
        TTemplateCase{.Label = "tab field escaped",
                      .Template = "<p>{{tab:Edit17}}</p>",
                      .Expect = "<p>card &lt;17&gt;</p>"},
        TTemplateCase{.Label = "random digits",
                      .Template = "<p>{{random:8}}</p>",
                      .Expect = "<p>[0-9]{8}</p>"},
        TTemplateCase{.Label = "no placeholder",
                      .Template = "<p>{ {x} }</p>",
                      .Expect = "<p>\\{ \\{x\\} \\}</p>"}),
    [](const auto& info) {
      // Same renaming as for the mistakes above.
      std::string name = info.param.Label;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// With the placeholders empty this is <p></p>, which is well-formed. Filled with userdata x it
// becomes <p>x</p>x, with text after the root, so Fill throws EProtocolError.
TEST(ReplyTemplateTest, FilledTextThatIsNotWellFormedIsRefused) {
  TReplyTemplate compiled("<p>{{/package/userdata}}</p>{{/package/userdata}}", "r.xml");
  const pugi::xml_document request = Parse(MakeRequest("Bill", "", "x"));
  EXPECT_THROW(compiled.Fill({.Request = &request}), EProtocolError);
}

// ---- Rules in HandleRequest.

class TRulesHandlerTest : public THandlerFixture {
 protected:
  // Writes rules.xml into the program folder, builds a TRulesFile that looks in that one folder
  // and reads it at once, so the first request already sees these rules. The context gets the file
  // and the tcp listener that rules are compared with.
  void UseRules(const std::string& text) {
    WriteFile("rules.xml", text);
    fRulesFile = std::make_unique<TRulesFile>(std::vector<std::filesystem::path>{fProgram});
    fRulesFile->ReadNow();
    fContext.Rules = fRulesFile.get();
    fContext.Listener = "tcp";
  }

  // Owned here for the whole test, because the context keeps only the raw pointer.
  std::unique_ptr<TRulesFile> fRulesFile;
};

// Five rules in file order. The every-third GetCard rule stands before "cards pass", so it wins on
// each third GetCard. "lockers fail" gives LockerInfo a result instead of its fixed file.
const std::string kExample = Rules(
    "  <rule name=\"declined card\" message=\"Bill\" "
    "when=\"/package/parameters/card = '0009000000000000004D0000000034CB3EFE'\">\n"
    "    <reply file=\"Bill.Declined.xml\"/>\n  </rule>\n"
    "  <rule name=\"every third GetCard fails\" message=\"GetCard\" every=\"3\" result=\"87\"/>\n"
    "  <rule name=\"occupation rises\" message=\"Occupation\">\n"
    "    <reply file=\"Occupation.1.xml\"/>\n    <reply file=\"Occupation.2.xml\"/>\n  </rule>\n"
    "  <rule name=\"cards pass\" message=\"GetCard\" result=\"0\"/>\n"
    "  <rule name=\"lockers fail\" message=\"LockerInfo\" result=\"0\"/>\n");

TEST_F(TRulesHandlerTest, ExampleRulesDecideAndExplain) {
  WriteFile("Bill.Declined.xml", kDeclined);
  // The first Occupation file uses seq and the request's userdata, so the third Occupation
  // request, cycling back to it, shows seq 3.
  WriteFile("Occupation.1.xml", StoredReply("{{seq}} of {{/package/userdata}}"));
  WriteFile("Occupation.2.xml", StoredReply("second"));
  UseRules(kExample);
  // Edit17's text shows up as the card field of GetCard replies that a rule passes through with
  // result 0.
  SetText("Edit17", "0042");

  EXPECT_EQ(Handle(MakeRequest("Bill", kCardOf4D)), kDeclined);
  // Any other card is answered as without rules, items logged and all.
  EXPECT_EQ(HandleParsed(MakeRequest("Bill", "<card>1</card>")).Fields,
            std::vector<std::string>{"result=0"});

  std::vector<std::string> results;
  for (int i = 0; i < 3; ++i) {
    TParsedReply reply = HandleParsed(MakeRequest("GetCard", ""));
    // Keeps the first field and the card field when present, so each reply compares as one entry.
    results.push_back(reply.Fields.at(0) + (reply.Fields.size() > 1 ? " " + reply.Fields[1] : ""));
    EXPECT_EQ(reply.UserData, "xyz");
  }
  // every=3 counts GetCard matches from the first one, so only the third fails.
  EXPECT_EQ(results, (std::vector<std::string>{"result=0 card=0042", "result=0 card=0042",
                                               "result=87"}));

  EXPECT_EQ(HandleParsed(MakeRequest("Occupation", "")).Fields,
            (std::vector<std::string>{"result=0", "marker=1 of xyz"}));
  EXPECT_EQ(HandleParsed(MakeRequest("Occupation", "")).Fields,
            (std::vector<std::string>{"result=0", "marker=second"}));
  EXPECT_EQ(HandleParsed(MakeRequest("Occupation", "")).Fields,
            (std::vector<std::string>{"result=0", "marker=3 of xyz"}));
  // A file-only message given a result gets the Result reply, not its fixed file.
  EXPECT_EQ(HandleParsed(MakeRequest("LockerInfo", "")).Fields,
            std::vector<std::string>{"result=0"});

  // One log line per request, in order: a match names its rule, and a miss names the nearest rule
  // and why it failed.
  const std::vector<std::string> log = Log();
  const std::vector<std::string> expected = {
      "Rule \"declined card\" matched",
      "No rule matched Bill; nearest \"declined card\": when /package/parameters/card = "
      "'0009000000000000004D0000000034CB3EFE' is false",
      "Rule \"cards pass\" matched",
      "Rule \"cards pass\" matched",
      "Rule \"every third GetCard fails\" matched",
      "Rule \"occupation rises\" matched",
      "Rule \"occupation rises\" matched",
      "Rule \"occupation rises\" matched",
      "Rule \"lockers fail\" matched"};
  EXPECT_EQ(log, expected);
  // RuleOutcome holds the deciding rule of the last request.
  EXPECT_EQ(fContext.RuleOutcome.Rule, "lockers fail");
  EXPECT_EQ(fRulesFile->Status(), "rules.xml: 5 rules");
}

// The handler still gives the reply text; the fault travels beside it to the listener.
TEST_F(TRulesHandlerTest, DecidingRuleHandsItsFaultToTheListener) {
  WriteFile("Bill.Declined.xml", kDeclined);
  UseRules(Rules("<rule name=\"slow\" message=\"Bill\" fault=\"drip:10:100\">"
                 "<reply file=\"Bill.Declined.xml\"/></rule>\n"
                 "<rule name=\"lost\" message=\"GetCard\" fault=\"close\"/>\n"
                 "<rule name=\"plain\" message=\"Exit\" result=\"3\"/>\n"));
  SetText("Edit17", "0042");
  EXPECT_EQ(Handle(MakeRequest("Bill", kCardOf4D)), kDeclined);
  // The drip fault is recorded beside the declined reply instead of changing it.
  EXPECT_EQ(fContext.RuleOutcome.Fault, ParseFault("drip:10:100"));
  // A rule that names nothing else: the reply the server would have sent.
  EXPECT_EQ(HandleParsed(MakeRequest("GetCard", "")).Fields,
            (std::vector<std::string>{"result=0", "card=0042"}));
  EXPECT_EQ(fContext.RuleOutcome.Fault, ParseFault("close"));
  EXPECT_EQ(HandleParsed(MakeRequest("Exit", kCardOf4D)).Fields,
            std::vector<std::string>{"result=3"});
  // A rule with no fault, and a request no rule matches, both leave Fault empty, so the earlier
  // close fault does not linger.
  EXPECT_EQ(fContext.RuleOutcome.Fault, std::nullopt);
  HandleParsed(MakeRequest("Barcode", ""));
  EXPECT_EQ(fContext.RuleOutcome.Fault, std::nullopt);
}

// A peer decides how deep a request nests: a plain when walks the card's texts and
// the reply echoes them without the walk's depth on the stack (a million levels took
// the whole server down).
TEST_F(TRulesHandlerTest, DeepRequestIsWalkedWithoutCrashing) {
  WriteFile("Bill.Echo.xml", StoredReply("{{/package/parameters/card}}"));
  UseRules(
      "<rules request-nodes=\"2000000\">\n"
      "  <rule name=\"declined card\" message=\"Bill\" "
      "when=\"/package/parameters/card = '0009000000000000004D0000000034CB3EFE'\">\n"
      "    <reply file=\"Bill.Echo.xml\"/>\n  </rule>\n</rules>\n");
  // A million nested <e> levels split the card value, so it equals the literal only when the texts
  // are gathered through the whole depth. request-nodes is raised above the default so the rule is
  // evaluated at all.
  constexpr int kDepth = 1'000'000;
  std::string card = "<card>0009000000000000004D";
  // Each level adds 7 characters, <e> and </e>, plus room for the fixed parts.
  card.reserve(card.size() + 7 * kDepth + 40);
  for (int i = 0; i < kDepth; ++i) card += "<e>";
  card += "0000000034CB3EFE";
  for (int i = 0; i < kDepth; ++i) card += "</e>";
  card += "</card>";
  // The echoed marker shows the template also gathered the card's text through every level.
  EXPECT_EQ(HandleParsed(MakeRequest("Bill", card)).Fields,
            (std::vector<std::string>{"result=0", "marker=0009000000000000004D0000000034CB3EFE"}));
  EXPECT_EQ(fContext.RuleOutcome.Rule, "declined card");
}

// Rules see only requests of at most request-nodes element and text nodes; a larger
// one is answered as without rules, unevaluated, and the log says why.
TEST_F(TRulesHandlerTest, RequestOverTheNodeBoundIsAnsweredWithoutRules) {
  struct TCase {
    std::string Label;
    std::string Attribute = {};  // of <rules>
    std::size_t Nodes;           // of the whole request
    bool ExpectRule;
  };
  // package, header, name and its text, version and its text, parameters, userdata
  // and its text.
  constexpr std::size_t kEnvelopeNodes = 9;
  // At the default bound and at a raised bound the rule decides. One node over the default, or
  // over a lowered bound of 20, leaves the request to the plain handler with result 0.
  const std::vector<TCase> cases = {
      {.Label = "at the default bound", .Nodes = kDefaultRequestNodes, .ExpectRule = true},
      {.Label = "one over the default", .Nodes = kDefaultRequestNodes + 1, .ExpectRule = false},
      {.Label = "lowered, one over",
       .Attribute = " request-nodes=\"20\"",
       .Nodes = 21,
       .ExpectRule = false},
      {.Label = "raised, at it",
       .Attribute = " request-nodes=\"50000\"",
       .Nodes = 50000,
       .ExpectRule = true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // count(//e) >= 0 is true for every request, so whether the rule decides shows only whether
    // the rules saw the request.
    UseRules("<rules" + c.Attribute +
             ">\n"
             "  <rule name=\"any count\" message=\"Bill\" when=\"count(//e) >= 0\" "
             "result=\"87\"/>\n</rules>\n");
    std::string parameters;
    // Each <e/> is one element node, so starting at the envelope's 9 makes the request exactly
    // c.Nodes nodes; for example, 21 nodes gives 12 <e/>.
    for (std::size_t i = kEnvelopeNodes; i < c.Nodes; ++i) parameters += "<e/>";
    {
      // Clearing the log under its lock keeps each case's counts apart.
      std::lock_guard lock(fLogLock);
      fLog.clear();
    }
    EXPECT_EQ(HandleParsed(MakeRequest("Bill", parameters)).Fields,
              std::vector<std::string>{c.ExpectRule ? "result=87" : "result=0"});
    // A lowered bound is read back from the case: when over it, c.Nodes is the bound plus one, so
    // 21 gives 20.
    const std::string bound = c.Attribute.empty() ? std::to_string(kDefaultRequestNodes)
                                                  : std::to_string(c.Nodes - !c.ExpectRule);
    const std::string tooLarge = "Bill has more than " + bound +
                                 " element and text nodes, too many for the rules: no rule "
                                 "applies (request-nodes=\"N\" on <rules> raises the bound)";
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), tooLarge), c.ExpectRule ? 0 : 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Rule \"any count\" matched"),
              c.ExpectRule ? 1 : 0);
  }
}

// Without rules.xml, a TRulesFile in the context gives the same replies and log lines as no rules
// at all, and RuleOutcome is not in use.
TEST_F(TRulesHandlerTest, NoRulesFileChangesNothing) {
  fRulesFile = std::make_unique<TRulesFile>(std::vector<std::filesystem::path>{fProgram});
  fRulesFile->ReadNow();
  const std::vector<std::string> requests = {
      MakeRequest("Bill", kCardOf4D + "<items><item><id>1</id><value>2</value><num>3</num>"
                                      "</item></items>"),
      MakeRequest("GetCard", ""), MakeRequest("Foo", ""), MakeRequest("Unlock", "")};
  std::vector<std::string> plain;
  for (const std::string& request : requests) plain.push_back(Handle(request));
  const std::vector<std::string> plainLog = Log();
  fContext.Rules = fRulesFile.get();
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(Handle(requests[i]), plain[i]);
  const std::vector<std::string> log = Log();
  // Only the lines logged since the plain run are compared with it.
  EXPECT_EQ(std::vector<std::string>(log.begin() + plainLog.size(), log.end()), plainLog);
  EXPECT_FALSE(fContext.RuleOutcome.InUse);
  EXPECT_EQ(fRulesFile->Status(), "");
}

// The run starts with no file, so Barcode gets the server's own result=0. After rules.xml appears
// the answer changes within 5 s, with no further ReadNow call.
TEST_F(TRulesHandlerTest, RulesFileMadeWhileTheServerRunsIsFound) {
  fRulesFile = std::make_unique<TRulesFile>(std::vector<std::filesystem::path>{fProgram});
  fRulesFile->ReadNow();
  fContext.Rules = fRulesFile.get();
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=0");
  WriteFile("rules.xml", Rules("<rule name=\"new\" message=\"Barcode\" result=\"44\"/>\n"));
  // The request is repeated until the new file takes effect, since it is found on a later look and
  // not at once.
  EXPECT_TRUE(WaitUntil(
      [&] { return HandleParsed(MakeRequest("Barcode", "")).Fields.at(0) == "result=44"; }, 5s));
}

TEST_F(TRulesHandlerTest, ChangedFileIsReadAgainAndABrokenOneKeepsTheLastGoodRules) {
  UseRules(Rules("<rule name=\"one\" message=\"Barcode\" result=\"11\"/>\n"));
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=11");

  // A rewritten file is read again by the very next request.
  WriteFile("rules.xml", Rules("<rule name=\"two\" message=\"Barcode\" result=\"22\"/>\n"));
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=22");

  // The misspelled attribute makes the read fail, so requests keep the last good version.
  WriteFile("rules.xml", Rules("<rule name=\"three\" message=\"Barcode\" reslt=\"33\"/>\n"));
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=22");
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=22");
  // Column 38 is the attribute name reslt, just after message="Barcode".
  const std::string error = (fProgram / "rules.xml").string() + ":2:38: <rule> has no attribute reslt";
  EXPECT_TRUE(fRulesFile->Status().starts_with(error)) << fRulesFile->Status();
  std::vector<std::string> errors;
  for (const std::string& line : Log())
    if (line.starts_with(error)) errors.push_back(line);
  EXPECT_EQ(errors.size(), 1u) << "an error is logged once, not with every request";

  // With the file removed, the rules are dropped instead of kept, and the plain reply returns.
  std::filesystem::remove(fProgram / "rules.xml");
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=0");
  EXPECT_FALSE(fContext.RuleOutcome.InUse);
}

// Without a single request, a broken and then a mended file are read and told within a
// quarter second (and a margin), the status naming the file by its name alone when asked.
TEST_F(TRulesHandlerTest, ChangeIsToldWithoutARequest) {
  UseRules(Rules("<rule name=\"one\" message=\"Barcode\" result=\"11\"/>\n"));
  std::mutex lock;
  std::vector<TRulesFile::TReload> told;
  // The callback may run on another thread, so the list it fills is guarded by its own mutex.
  fRulesFile->OnReload([&](const TRulesFile::TReload& reload) {
    std::lock_guard guard(lock);
    told.push_back(reload);
  });
  auto toldCount = [&] {
    std::lock_guard guard(lock);
    return told.size();
  };
  // Starts looking in the background; no request is made from here until after the second reload.
  fRulesFile->LookWithoutTraffic();

  WriteFile("rules.xml", Rules("<rule name=\"three\" message=\"Barcode\" reslt=\"33\"/>\n"));
  ASSERT_TRUE(WaitUntil([&] { return toldCount() >= 1; }, 5s));
  const std::string error = ":2:38: <rule> has no attribute reslt";
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(told[0].Error.starts_with((fProgram / "rules.xml").string() + error))
        << told[0].Error;
    // For a failed read the status is the error itself.
    EXPECT_EQ(told[0].Status, told[0].Error);
  }
  // ShortStatus names the file by its name alone, not by its full path.
  EXPECT_TRUE(fRulesFile->ShortStatus().starts_with("rules.xml" + error))
      << fRulesFile->ShortStatus();

  WriteFile("rules.xml", Rules("<rule name=\"two\" message=\"Barcode\" result=\"22\"/>\n"
                               "<rule name=\"four\" message=\"Bill\" result=\"44\"/>\n"));
  ASSERT_TRUE(WaitUntil([&] { return toldCount() >= 2; }, 5s));
  // Stopped before the final checks, so no later reload can add to told.
  fRulesFile->StopLooking();
  std::lock_guard guard(lock);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].Error, "");
  EXPECT_EQ(told[1].Status, "rules.xml: 2 rules");
  // The reads were told to the sink: a request's log does not tell them again.
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=22");
  // No logged line repeats the error the sink was already told.
  for (const std::string& line : Log()) EXPECT_EQ(line.find("reslt"), std::string::npos) << line;
}

// Requests on several threads while the rules file is rewritten, in place and by
// rename: each request sees one whole version of the file (its rules all of one
// version, the rule that answers of it too), and no thread sees a version older
// than one it saw before.
TEST_F(TRulesHandlerTest, RequestsDuringRewritesSeeOneWholeVersion) {
  // Version v holds v % 3 + 1 rules named "vV.N", each answering with result v.
  auto version = [](int v) {
    std::string body;
    // i runs up to v % 3, giving v % 3 + 1 rules that test n plus the .last catch-all. Count is
    // therefore v % 3 + 2; version 5, for example, has 4 rules.
    for (int i = 0; i <= v % 3; ++i)
      body += "<rule name=\"v" + std::to_string(v) + "." + std::to_string(i) +
              "\" message=\"Barcode\" when=\"/package/parameters/n = '" + std::to_string(i) +
              "'\" result=\"" + std::to_string(v) + "\"/>\n";
    return Rules(body + "<rule name=\"v" + std::to_string(v) +
                 ".last\" message=\"Barcode\" result=\"" + std::to_string(v) + "\"/>\n");
  };
  UseRules(version(0));
  constexpr int kVersions = 60;
  constexpr int kThreads = 4;
  std::atomic<bool> written{false};
  std::vector<std::future<std::string>> readers;
  for (int t = 0; t < kThreads; ++t)
    readers.push_back(std::async(std::launch::async, [&, t]() -> std::string {
      pugi::xml_document request;
      const std::string text =
          "<package><parameters><n>" + std::to_string(t % 3) + "</n></parameters></package>";
      if (!request.load_string(text.c_str())) return "the request does not parse";
      int last = 0;
      for (int i = 0; !written.load() || i < 20; ++i) {
        std::shared_ptr<const TReplyRules> rules = fRulesFile->Current(nullptr);
        if (!rules) return "no rules in force";
        const std::string& first = rules->Rules().front()->Name;
        // The version number is read from the first rule's name, between the v and the dot.
        const int seen = std::stoi(first.substr(1, first.find('.') - 1));
        if (rules->Count() != static_cast<std::size_t>(seen % 3 + 2))
          return "version " + std::to_string(seen) + " has " + std::to_string(rules->Count()) +
                 " rules";
        for (const auto& rule : rules->Rules())
          if (!rule->Name.starts_with("v" + std::to_string(seen) + ".") || rule->Result != seen)
            return "rule " + rule->Name + " in version " + std::to_string(seen);
        // Request n = t % 3 may match a numbered rule or fall through to .last; either way the
        // result must be this snapshot's version.
        const TRuleMatch match = rules->Match(request, "Barcode", "tcp");
        if (!match.Rule || match.Rule->Result != seen)
          return "version " + std::to_string(seen) + " answered from another";
        // The versions one thread sees must not go backwards.
        if (seen < last)
          return "version " + std::to_string(seen) + " after " + std::to_string(last);
        last = seen;
      }
      return {};
    }));
  for (int v = 1; v <= kVersions; ++v) {
    // Even versions are rewritten in place and odd ones replaced by rename, so both ways of
    // changing the file happen while requests run.
    if (v % 2 == 0) {
      WriteFile("rules.xml", version(v));
    } else {
      WriteFile("rules.new", version(v));
      std::filesystem::rename(fProgram / "rules.new", fProgram / "rules.xml");
    }
    // A short pause lets readers see the versions in between.
    std::this_thread::sleep_for(2ms);
  }
  written.store(true);
  for (auto& reader : readers) {
    // A generous bound, so a stuck reader fails the test instead of hanging it.
    ASSERT_EQ(reader.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(reader.get(), "");
  }
  // Once the writes are done, every request gets the last version.
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0),
            "result=" + std::to_string(kVersions));
}

// A misspelled message name costs the rule its match, so Barcode gets result=0. The warning is
// logged only when the file is read, not for each request, and Status still counts the rule.
TEST_F(TRulesHandlerTest, UnknownMessageNameIsLoggedOnceWhenTheFileIsRead) {
  UseRules(Rules("<rule name=\"one\" message=\"Barcode\" result=\"11\"/>\n"));
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=11");
  WriteFile("rules.xml", Rules("<rule name=\"two\" message=\"Barcod\" result=\"22\"/>\n"));
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=0");
  EXPECT_EQ(HandleParsed(MakeRequest("Barcode", "")).Fields.at(0), "result=0");
  const std::string warning = (fProgram / "rules.xml").string() +
                              ":2:27: warning: message=\"Barcod\" is no message the server "
                              "knows; the nearest known: Barcode";
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), warning), 1) << "told once, not per request";
  EXPECT_EQ(fRulesFile->Status(), "rules.xml: 1 rule");
}

TEST_F(TRulesHandlerTest, ReplyThatFillsBadlyGetsTheFailureReplyAndTheLogSaysWhy) {
  // Well-formed with the placeholder empty, but userdata then fills text after the root element.
  WriteFile("r.xml", "<package/>{{/package/userdata}}");
  UseRules(Rules("<rule name=\"bad\" message=\"Exit\"><reply file=\"r.xml\"/></rule>\n"));
  // The filled reply is refused, so the request gets the failure reply; the log holds the match
  // line, then the fill error.
  EXPECT_EQ(HandleParsed(MakeRequest("Exit", kCardOf4D)).Fields,
            std::vector<std::string>{"result=87"});
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].starts_with("Rule \"bad\": The reply filled from")) << log[1];
}

TEST_F(TRulesHandlerTest, RuleReplyFileIsReadAgainWhenItChanges) {
  WriteFile("r.xml", StoredReply("before"));
  UseRules(Rules("<rule name=\"r\" message=\"Exit\"><reply file=\"r.xml\"/></rule>\n"));
  EXPECT_EQ(Handle(MakeRequest("Exit", "")), StoredReply("before"));
  WriteFile("r.xml", StoredReply("after {{seq}}"));
  // The second request sees the new content and seq 2.
  EXPECT_EQ(Handle(MakeRequest("Exit", "")), StoredReply("after 2"));
}

// Files that have stood still for a while are kept rather than read again: every edit
// must still reach the next request, whether the file is rewritten in place with the
// same length, replaced by a rename, or lies elsewhere behind a link.
TEST_F(TRulesHandlerTest, EditsOfSettledFilesReachTheNextRequest) {
  const std::filesystem::path elsewhere = fProgram / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  WriteFile("r.xml", StoredReply("one"));
  WriteFileAt(elsewhere / "linked.xml", StoredReply("far1"));
  std::filesystem::create_symlink(elsewhere / "linked.xml", fProgram / "l.xml");
  UseRules(Rules("<rule name=\"r\" message=\"Exit\"><reply file=\"r.xml\"/></rule>\n"
                 "<rule name=\"l\" message=\"Open\"><reply file=\"l.xml\"/></rule>\n"));
  // 120 ms lets the files count as settled, so the requests that follow are answered from the kept
  // copies.
  auto settle = [] { std::this_thread::sleep_for(120ms); };
  settle();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Handle(MakeRequest("Exit", "")), StoredReply("one"));
    EXPECT_EQ(Handle(MakeRequest("Open", "")), StoredReply("far1"));
  }

  WriteFile("r.xml", StoredReply("two"));  // in place, same length
  EXPECT_EQ(Handle(MakeRequest("Exit", "")), StoredReply("two"));
  // Settled again, with one request to take the kept copy, before the rename replaces the file.
  settle();
  Handle(MakeRequest("Exit", ""));
  WriteFile("r.new", StoredReply("three"));
  std::filesystem::rename(fProgram / "r.new", fProgram / "r.xml");
  EXPECT_EQ(Handle(MakeRequest("Exit", "")), StoredReply("three"));

  // Editing the target behind the link, not the link itself, must also reach the next request.
  WriteFileAt(elsewhere / "linked.xml", StoredReply("far2"));
  EXPECT_EQ(Handle(MakeRequest("Open", "")), StoredReply("far2"));

  settle();
  Handle(MakeRequest("Exit", ""));
  // The rules file itself, changed after settling, is read again too.
  WriteFile("rules.xml", Rules("<rule name=\"x\" message=\"Exit\" result=\"55\"/>\n"));
  EXPECT_EQ(HandleParsed(MakeRequest("Exit", "")).Fields.at(0), "result=55");
}

// WaitRuleDelay on a stepped clock. A 60 s delay still running at 30 s ends with ERuleWaitEnded at
// the next 100 ms slice once fStopping is set. Without stopping, a 250 ms delay sleeps 100, 100
// and 50 ms and returns normally.
TEST_F(TRulesHandlerTest, RuleDelayEndsWhenTheListenerStops) {
  UseRules(Rules("<rule name=\"slow\" message=\"Exit\" delay=\"60000\"/>\n"));
  TSteppedClock clock;
  auto rules = fRulesFile->Current({});
  // Rule and Delay are given directly, so neither Match nor ChooseDelay runs.
  TRuleDecision decision{.Rules = rules, .Rule = rules->Rules()[0].get(), .Seq = 1,
                         .Delay = 60000ms};
  auto waiting = std::async(std::launch::async, [&] { WaitRuleDelay(decision, fContext, clock); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // The waiter goes back to sleep after 30 s, so the delay has not ended.
  clock.Advance(30s);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  fStopping = true;
  clock.Advance(100ms);
  EXPECT_THROW(waiting.get(), ERuleWaitEnded);

  fStopping = false;
  decision.Delay = 250ms;
  auto elapsing = std::async(std::launch::async, [&] { WaitRuleDelay(decision, fContext, clock); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(100ms);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(100ms);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(50ms);
  EXPECT_NO_THROW(elapsing.get());
}

// The rule's 2000 ms delay and Declined.xml replace the 600 s Edit20 duration and the OK file. A
// cancel from a second context still ends a rule-delayed payment with the Canceled file.
TEST_F(TRulesHandlerTest, PaymentTakesTheRuleDelayAndReply) {
  WriteFile("ExternalPaymentEFTPOS.Result.OK.xml", StoredReply("ok"));
  WriteFile("ExternalPaymentEFTPOS.Result.Canceled.xml", StoredReply("canceled"));
  WriteFile("ExternalPaymentEFTPOSCancel.Result.xml", StoredReply("cancel"));
  WriteFile("Declined.xml", StoredReply("declined"));
  TSteppedClock clock;
  TPaymentTerminal terminal(clock);
  fContext.Terminal = &terminal;
  UseRules(Rules("<rule name=\"decline\" message=\"ExternalPaymentEFTPOS\" delay=\"2000\">"
                 "<reply file=\"Declined.xml\"/></rule>\n"));
  SetText("Edit20", "600000");  // the rule's delay stands in for this

  auto paid = std::async(std::launch::async,
                         [&] { return Handle(MakeRequest("ExternalPaymentEFTPOS", "")); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // One advance of the rule's full delay ends the wait.
  clock.Advance(2s);
  ASSERT_EQ(paid.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(paid.get(), StoredReply("declined"));

  // A cancel from another connection still ends the wait, with the Canceled file.
  auto canceled = std::async(std::launch::async,
                             [&] { return Handle(MakeRequest("ExternalPaymentEFTPOS", "")); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // The copy keeps the same Terminal pointer, so its cancel reaches the payment waiting on that
  // terminal.
  TServerContext other = fContext;
  EXPECT_EQ(HandleRequest(MakeRequest("ExternalPaymentEFTPOSCancel", ""), other),
            StoredReply("cancel"));
  clock.Advance(100ms);
  ASSERT_EQ(canceled.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(canceled.get(), StoredReply("canceled"));
}

}  // namespace
