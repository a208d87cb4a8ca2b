/*
 * Tests the checks run on a reply and the JUnit report built from the outcomes. ReadElementPath
 * and CheckReply read a reply's elements by absolute path. ParseExpectation, ParseTcpUrl and
 * ParseWholeNumberOption turn command-line texts into values or throw std::invalid_argument.
 * FormatJUnitReport and ShortenReportText turn per-request TJUnitCase records into JUnit XML,
 * which each test reads back with pugixml. The report tests feed in invalid UTF-8, control bytes
 * and over-long texts, and check that the result still parses and says what was left out.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "JUnitReport.h"
#include "ProtocolError.h"
#include "SendChecks.h"
#include "Utf8Text.h"
#include "WellFormedXml.h"

namespace {

// The reply under test holds result 87, two locker elements each with a number, and userdata xyz.
// A path can therefore meet a repeated name, an element with element children and a missing
// element.
const std::string kReply =
    "<?xml version=\"1.0\"?><package><header><name>Result</name></header>"
    "<parameters><result>87</result><locker><number>1</number></locker><locker><number>2</number></"
    "locker>"
    "</parameters><userdata>xyz</userdata></package>";

struct TPathCase {
  const char* Name;
  std::string Path;
  std::optional<std::string> Text;
};

// A path names every step from the root. A wrong root, a missing element or an element that holds
// other elements gives no text. Of the two lockers only the first is followed, giving "1".
TEST(SendChecks, ElementPathsTakeTheFirstChildOfEachName) {
  const std::vector<TPathCase> cases = {
      {.Name = "result", .Path = "/package/parameters/result", .Text = "87"},
      {.Name = "first of several", .Path = "/package/parameters/locker/number", .Text = "1"},
      {.Name = "root must match", .Path = "/message/parameters/result", .Text = std::nullopt},
      {.Name = "missing element", .Path = "/package/parameters/card", .Text = std::nullopt},
      {.Name = "element holding elements", .Path = "/package/header", .Text = std::nullopt},
      {.Name = "userdata", .Path = "/package/userdata", .Text = "xyz"},
  };
  for (const TPathCase& test : cases)
    EXPECT_EQ(ReadElementPath(kReply, test.Path), test.Text) << test.Name;
}

// These are refused: a relative path, an empty step, an index, the root alone, an attribute and an
// argument without "=". The split is at the first "=", so the expected text may itself hold one.
TEST(SendChecks, OnlyAbsoluteElementPathsAreTaken) {
  for (const char* argument : {"result=0", "/package//result=0", "/package/parameters[1]=0", "/=0",
                               "/package/@id=1", "no equals sign"})
    EXPECT_THROW(ParseExpectation(argument), std::invalid_argument) << argument;
  const TExpectation expectation = ParseExpectation("/package/userdata=a=b");
  EXPECT_EQ(expectation.Path, "/package/userdata");
  EXPECT_EQ(expectation.Text, "a=b");
}

// The second argument is compared with /package/parameters/result and reported first, then each
// expectation in order. A missing element is a failure, not a throw. A reply that is not XML
// throws EXmlParseError, but an empty one passes unless a result is expected.
TEST(SendChecks, CheckReplyNamesEveryFailedExpectation) {
  EXPECT_TRUE(CheckReply(kReply, "87", {{"/package/userdata", "xyz"}}).empty());
  const std::vector<std::string> failures =
      CheckReply(kReply, "0", {{"/package/userdata", "xyz"}, {"/package/parameters/card", "1"}});
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0], "/package/parameters/result: \"87\", expected \"0\"");
  EXPECT_NE(failures[1].find("/package/parameters/card: no such element"), std::string::npos);
  EXPECT_THROW(CheckReply("hello <", std::nullopt, {}), EXmlParseError);
  EXPECT_TRUE(CheckReply("", std::nullopt, {}).empty());
  EXPECT_EQ(CheckReply("", "0", {}).size(), 1u);
}

struct TUrlCase {
  const char* Url;
  const char* Host;
  int Port;
};

// Brackets around an IPv6 host are dropped, and a trailing slash is allowed. The port must be
// given and lie from 1 to 65535, so 0 and 65536 are refused. A missing host, another scheme, and a
// bracket left open or not followed by a colon are refused too.
TEST(SendChecks, TcpUrls) {
  const std::vector<TUrlCase> good = {
      {.Url = "tcp://127.0.0.1:6771", .Host = "127.0.0.1", .Port = 6771},
      {.Url = "tcp://localhost:1/", .Host = "localhost", .Port = 1},
      {.Url = "tcp://[::1]:6771", .Host = "::1", .Port = 6771},
  };
  for (const TUrlCase& test : good) {
    const TTcpTarget target = ParseTcpUrl(test.Url);
    EXPECT_EQ(target.Host, test.Host) << test.Url;
    EXPECT_EQ(target.Port, test.Port) << test.Url;
  }
  for (const char* url : {"tcp://host", "tcp://:6771", "tcp://host:0", "tcp://host:65536",
                          "tcp://host:x", "http://host:1", "tcp://[::1]6771", "tcp://[::1"})
    EXPECT_THROW(ParseTcpUrl(url), std::invalid_argument) << url;
}

struct TWholeNumberCase {
  const char* Text;
  int Min;
  std::optional<int> Expect;  // none: refused
};

// A refusal says what the option takes, with the range, never a float's limits.
TEST(SendChecks, WholeNumberOptionsSayWhatTheyTake) {
  // The range ends at 2147483647, the largest int, so one more than that is refused. Zero passes
  // only when the minimum is 0. A sign, a fraction, a word or an empty text is refused.
  const std::vector<TWholeNumberCase> cases = {
      {.Text = "30000", .Min = 0, .Expect = 30000},
      {.Text = "0", .Min = 0, .Expect = 0},
      {.Text = "1", .Min = 1, .Expect = 1},
      {.Text = "2147483647", .Min = 1, .Expect = 2147483647},
      {.Text = "0", .Min = 1, .Expect = std::nullopt},
      {.Text = "-1", .Min = 0, .Expect = std::nullopt},
      {.Text = "abc", .Min = 0, .Expect = std::nullopt},
      {.Text = "1.5", .Min = 0, .Expect = std::nullopt},
      {.Text = "2147483648", .Min = 0, .Expect = std::nullopt},
      {.Text = "", .Min = 0, .Expect = std::nullopt},
  };
  for (const TWholeNumberCase& test : cases) {
    if (test.Expect) {
      EXPECT_EQ(ParseWholeNumberOption("--repeat", test.Text, test.Min), *test.Expect) << test.Text;
      continue;
    }
    try {
      ParseWholeNumberOption("--repeat", test.Text, test.Min);
      ADD_FAILURE() << test.Text << " was taken";
    } catch (const std::invalid_argument& error) {
      // Every refusal gives the same sentence, built from the option name, the minimum and the
      // text as typed.
      EXPECT_EQ(error.what(), "--repeat takes a whole number from " + std::to_string(test.Min) +
                                  " to 2147483647, not \"" + test.Text + "\"");
    }
  }
  // A fourth argument replaces "a whole number" with its own words. The inner catch checks the
  // message and rethrows, so EXPECT_THROW still sees the exception.
  EXPECT_THROW(
      {
        try {
          ParseWholeNumberOption("--timeout", "1.5", 0, "whole milliseconds");
        } catch (const std::invalid_argument& error) {
          EXPECT_STREQ(error.what(),
                       "--timeout takes whole milliseconds from 0 to 2147483647, not \"1.5\"");
          throw;
        }
      },
      std::invalid_argument);
}

// Four cases give one of each outcome. The suite counts cases, so two failures in one case count
// as one failure. The "<" in the suite name must survive escaping.
TEST(JUnitReport, OneCasePerRequestWithItsOutcome) {
  std::vector<TJUnitCase> cases(4);
  cases[0] = {
      .Name = "a.xml", .ClassName = "interface-send.tcp", .Seconds = 0.25, .Reply = "<ok/>"};
  cases[1] = {.Name = "b.xml", .ClassName = "interface-send.tcp", .Failures = {"first", "second"}};
  cases[2] = {.Name = "c.xml", .ClassName = "interface-send.tcp", .Error = "Read timed out."};
  cases[3] = {.Name = "d.xml", .ClassName = "interface-send.tcp", .Skipped = true};
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(FormatJUnitReport("suite <1>", cases).c_str()));
  pugi::xml_node suite = document.child("testsuites").child("testsuite");
  EXPECT_STREQ(suite.attribute("name").value(), "suite <1>");
  EXPECT_EQ(suite.attribute("tests").as_int(), 4);
  EXPECT_EQ(suite.attribute("failures").as_int(), 1);
  EXPECT_EQ(suite.attribute("errors").as_int(), 1);
  EXPECT_EQ(suite.attribute("skipped").as_int(), 1);
  std::vector<pugi::xml_node> tests;
  for (pugi::xml_node test : suite.children("testcase")) tests.push_back(test);
  ASSERT_EQ(tests.size(), 4u);
  // Seconds are written with three decimals, and the reply of a passing case goes to system-out.
  EXPECT_STREQ(tests[0].attribute("time").value(), "0.250");
  EXPECT_STREQ(tests[0].child_value("system-out"), "<ok/>");
  EXPECT_FALSE(tests[0].child("failure") || tests[0].child("error") || tests[0].child("skipped"));
  // The message attribute holds only the first failure. The element body joins all of them with
  // newlines.
  EXPECT_STREQ(tests[1].child("failure").attribute("message").value(), "first");
  EXPECT_STREQ(tests[1].child_value("failure"), "first\nsecond");
  EXPECT_STREQ(tests[2].child("error").attribute("message").value(), "Read timed out.");
  EXPECT_TRUE(tests[3].child("skipped"));
}

}  // namespace

namespace {

// Whatever bytes a reply or an error holds, the report stays XML a CI server can read.
TEST(JUnitReport, AnyBytesGiveWellFormedUtf8) {
  // Mixes a lone byte that is not UTF-8, a valid two-byte character, control bytes, DEL, the
  // noncharacter U+FFFE, CR LF and a NUL.
  const std::string bytes =
      std::string("caf\xE9 \xC3\xA9 \x01\x1B\x7F \xEF\xBF\xBE end\r\n") + std::string(1, '\0');
  std::vector<TJUnitCase> cases(2);
  cases[0] = {.Name = "bad \xFF name", .ClassName = "interface-send.http", .Reply = bytes};
  cases[1] = {.Name = "b.xml", .ClassName = "interface-send.http", .Error = "HTTP 500: " + bytes};
  const std::string report = FormatJUnitReport("interface-send.http", cases);
  EXPECT_TRUE(IsUtf8(report));
  const auto fault = FindXmlFault(report);
  EXPECT_FALSE(fault.has_value()) << fault->Reason << " at " << fault->Offset << "\n" << report;
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(report.c_str()));
  pugi::xml_node suite = document.child("testsuites").child("testsuite");
  pugi::xml_node first = suite.child("testcase");
  // A bad byte in a name becomes U+FFFD, the three bytes EF BF BD, as does each byte that XML
  // cannot hold in text. DEL, which XML allows, is kept in the reply below.
  EXPECT_STREQ(first.attribute("name").value(), "bad \xEF\xBF\xBD name");
  // A reader takes CR LF as LF, as XML wants of every reader.
  EXPECT_EQ(std::string(first.child_value("system-out")),
            "caf\xEF\xBF\xBD \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD\x7F \xEF\xBF\xBD end\n"
            "\xEF\xBF\xBD");
  // The error message goes through the same replacement. Using rfind at 0 checks only that the
  // message starts this way.
  EXPECT_EQ(std::string(first.next_sibling("testcase").child("error").attribute("message").value())
                .rfind("HTTP 500: caf\xEF\xBF\xBD", 0),
            0u);
}

// A long error or failure keeps its start, cut before a character that would not fit
// whole; the report shows it so.
TEST(JUnitReport, LongTextsAreShortenedAtACharacter) {
  // Texts of up to kReportTextBytes bytes come back unchanged.
  EXPECT_EQ(ShortenReportText("short"), "short");
  EXPECT_EQ(ShortenReportText(std::string(kReportTextBytes, 'a')),
            std::string(kReportTextBytes, 'a'));
  // "€" is three bytes: its first one is the last the limit lets in.
  const std::string text = std::string(kReportTextBytes - 1, 'a') + "\xE2\x82\xAC" + "tail";
  const std::string shortened = ShortenReportText(text);
  // The input is kReportTextBytes + 6 bytes long. The cut keeps kReportTextBytes - 1 bytes so that
  // the three-byte character is not split. The 3 + 4 bytes dropped are counted after an ellipsis.
  EXPECT_EQ(shortened, std::string(kReportTextBytes - 1, 'a') + "\xE2\x80\xA6 [7 bytes left out]");
  EXPECT_TRUE(IsUtf8(shortened));

  std::vector<TJUnitCase> cases(2);
  cases[0] = {.Name = "a", .ClassName = "c", .Failures = {text, "second"}};
  cases[1] = {.Name = "b", .ClassName = "c", .Error = text};
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(FormatJUnitReport("s", cases).c_str()));
  pugi::xml_node first = document.child("testsuites").child("testsuite").child("testcase");
  // Failures and errors are shortened both in the message attribute and in the body. In the body
  // only the long first failure changes.
  EXPECT_EQ(first.child("failure").attribute("message").value(), shortened);
  EXPECT_EQ(first.child_value("failure"), shortened + "\nsecond");
  EXPECT_EQ(first.next_sibling("testcase").child("error").attribute("message").value(), shortened);
}

// A reply that was not UTF-8 is a property of its case, and the suite counts such cases.
TEST(JUnitReport, RepliesNotUtf8AreCountedAsProperties) {
  // NotUtf8 is a count for one case. The suite property replies-not-utf8 is 2 here because two
  // cases have a nonzero count, not their sum of 3.
  std::vector<TJUnitCase> cases(3);
  cases[0] = {.Name = "a", .ClassName = "c", .Reply = "<a/>", .NotUtf8 = 2};
  cases[1] = {.Name = "b", .ClassName = "c", .Reply = "<b/>"};
  cases[2] = {.Name = "c", .ClassName = "c", .Failures = {"not UTF-8"}, .NotUtf8 = 1};
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(FormatJUnitReport("s", cases).c_str()));
  pugi::xml_node suite = document.child("testsuites").child("testsuite");
  // Properties come before the cases, as JUnit readers expect.
  EXPECT_STREQ(suite.first_child().name(), "properties");
  EXPECT_EQ(suite.child("properties")
                .find_child_by_attribute("property", "name", "replies-not-utf8")
                .attribute("value")
                .as_int(),
            2);
  const std::vector<int> expected = {2, 0, 1};
  std::size_t index = 0;
  // Each case's not-utf8 property holds that case's own count and exists only when the count is
  // above zero. For the middle case the missing node reads as 0.
  for (pugi::xml_node test : suite.children("testcase")) {
    ASSERT_LT(index, expected.size());
    const pugi::xml_node property =
        test.child("properties").find_child_by_attribute("property", "name", "not-utf8");
    EXPECT_EQ(property.attribute("value").as_int(), expected[index]) << index;
    EXPECT_EQ(static_cast<bool>(test.child("properties")), expected[index] > 0) << index;
    ++index;
  }
  EXPECT_EQ(index, expected.size());
  // No property at all when every reply was UTF-8.
  cases.resize(2);
  cases[0].NotUtf8 = 0;
  EXPECT_EQ(FormatJUnitReport("s", cases).find("properties"), std::string::npos);
}

// A path whose folder does not exist makes WriteJUnitReport throw std::runtime_error.
TEST(JUnitReport, UnwritableFileIsAnError) {
  EXPECT_THROW(WriteJUnitReport("/nonexistent-folder/report.xml", "interface-send.tcp", {}),
               std::runtime_error);
}

}  // namespace
