// What every composer shares: the dispatch by page, userdata, both layouts,
// escaping and the date-time failures.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComposeTestSupport.h"
#include "ErrorMessage.h"
#include "TextPattern.h"

using namespace compose_test;

namespace {

// A tab page and the message its composer writes.
struct TPage {
  std::string Page;
  std::string Message;
};

// Page names are matched exactly, and the order here is not numeric; TabSheet16 follows TabSheet8.
// TabSheet20 and TabSheet21 have no entry.
const std::vector<TPage> kPages = {
    {.Page = "TabSheet1", .Message = "ItemIssue"},
    {.Page = "TabSheet2", .Message = "TicketsErase"},
    {.Page = "TabSheet3", .Message = "Exit"},
    {.Page = "TabSheet4", .Message = "Bill"},
    {.Page = "TabSheet5", .Message = "CardDelivery"},
    {.Page = "TabSheet6", .Message = "Unlock"},
    {.Page = "TabSheet7", .Message = "CardInfo"},
    {.Page = "TabSheet8", .Message = "BlackList"},
    {.Page = "TabSheet16", .Message = "WhiteList"},
    {.Page = "TabSheet9", .Message = "CardInfo01"},
    {.Page = "TabSheet10", .Message = "Disable"},
    {.Page = "TabSheet11", .Message = "Repair"},
    {.Page = "TabSheet12", .Message = "CardInfo02"},
    {.Page = "TabSheet13", .Message = "GetCard"},
    {.Page = "TabSheet14", .Message = "ExternalDeliveryInfo"},
    {.Page = "TabSheet15", .Message = "ExternalDeliveryPost"},
    {.Page = "TabSheet17", .Message = "Barcode"},
    {.Page = "TabSheet18", .Message = "Occupation"},
    {.Page = "TabSheet19", .Message = "External"},
    {.Page = "TabSheet22", .Message = "LockerInfo"},
    {.Page = "TabSheet23", .Message = "LockersInfo"},
};

// Splits text into lines, each of which must end in CR LF; the separators are dropped. For
// example, "a\r\nb\r\n" gives {"a","b"}. "a\r\nb" gives {"a"} and records a failure for the
// unterminated rest. Empty text gives no lines.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text does not end in CR LF";
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Pointer to ErrorMessageOf for std::exception. It is called below with a lambda, and the returned
// text is compared with the parser's message.
constexpr auto ErrorOf = &ErrorMessageOf<std::exception>;

TEST(ComposeForPage, EachPageComposesItsMessage) {
  TComposeContext context = DefaultContext();
  for (const auto& [page, message] : kPages) {
    SCOPED_TRACE(page);
    TReadRequest read = ReadRequest(ComposeForPage(page, context));
    EXPECT_EQ(read.Name, message);
  }
}

TEST(ComposeForPage, PagesWithoutComposerAreRefused) {
  TComposeContext context = DefaultContext();
  // TabSheet20 is missing from the table. "tabsheet1" differs from TabSheet1 only in case, and ""
  // is empty; each must throw std::out_of_range.
  for (const char* page : {"TabSheet26", "TabSheet20", "", "tabsheet1"}) {
    SCOPED_TRACE(page);
    EXPECT_THROW(ComposeForPage(page, context), std::out_of_range);
  }
}

TEST(ComposeEnvelope, UserDataLastWhenGivenAbsentWhenEmpty) {
  for (const auto& [page, message] : kPages) {
    SCOPED_TRACE(page);
    // Occupation writes no parameters element, so only its header comes before userdata.
    const std::string body = message == "Occupation" ? "header" : "header,parameters";
    TComposeContext context = DefaultContext();
    // The surrounding spaces of userdata are kept and read back unchanged.
    context.Values.Texts["Edit_UserData"] = " a b ";
    TReadRequest given = ReadRequest(ComposeForPage(page, context));
    EXPECT_EQ(given.PackageChildren, body + ",userdata");
    EXPECT_EQ(given.UserData, " a b ");

    // Empty userdata drops the element entirely rather than writing an empty one.
    context.Values.Texts["Edit_UserData"] = "";
    TReadRequest empty = ReadRequest(ComposeForPage(page, context));
    EXPECT_EQ(empty.PackageChildren, body);
  }
}

TEST(ComposeEnvelope, CompactFormIsTwoLinesIndentedFormOneElementPerLine) {
  for (const auto& [page, message] : kPages) {
    SCOPED_TRACE(page);
    TComposeContext context = DefaultContext();
    // CheckBox1 off selects the compact layout. The default, on, selects the indented one.
    context.Values.Checks["CheckBox1"] = false;
    std::string compact = ComposeForPage(page, context);
    std::vector<std::string> compactLines = SplitCrLf(compact);
    ASSERT_EQ(compactLines.size(), 2u);
    EXPECT_EQ(compactLines[0], R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
    // An rfind at position 0 that returns 0 means the line starts with this prefix.
    EXPECT_EQ(compactLines[1].rfind("<package><header><name>", 0), 0u) << compactLines[1];
    // Compact text allows no whitespace between a closing '>' and the next '<'.
    EXPECT_TRUE(SearchAll(compactLines[1], ">\\s+<").empty()) << compactLines[1];

    context.Values.Checks["CheckBox1"] = true;
    std::string indented = ComposeForPage(page, context);
    std::vector<std::string> lines = SplitCrLf(indented);
    // More than three lines means the declaration, <package>, at least one child line and
    // </package>.
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0], compactLines[0]);
    EXPECT_EQ(lines[1], "<package>");
    EXPECT_EQ(lines.back(), "</package>");
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      std::size_t indent = line.find_first_not_of(' ');
      // Each inner line starts with a positive, even number of spaces followed by a tag.
      EXPECT_TRUE(indent >= 2 && indent % 2 == 0 && line[indent] == '<') << line;
      // One element per line: a second tag on the line can only be its end tag.
      std::size_t second = line.find('<', indent + 1);
      // For example, "    <name>TicketsErase</name>" passes, but "  <header><name>" would fail.
      EXPECT_TRUE(second == std::string::npos || line.compare(second, 2, "</") == 0) << line;
    }

    // The layout is the only difference.
    TReadRequest fromCompact = ReadRequest(compact);
    TReadRequest fromIndented = ReadRequest(indented);
    EXPECT_EQ(fromCompact.Parameters, fromIndented.Parameters);
    EXPECT_EQ(fromCompact.PackageChildren, fromIndented.PackageChildren);
  }
}

TEST(ComposeEnvelope, TicketsEraseIndentedTextExactly) {
  // Shows the default context's output, indented because CheckBox1 is on. It has card kCardA from
  // Edit10, userdata "xyz", and CR LF after every line, the last included.
  std::string text = ComposeTicketsErase(DefaultContext());
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<package>\r\n"
            "  <header>\r\n"
            "    <name>TicketsErase</name>\r\n"
            "    <version>1.0</version>\r\n"
            "  </header>\r\n"
            "  <parameters>\r\n"
            "    <card>0009000000000000004D0000000034CB3EFE</card>\r\n"
            "  </parameters>\r\n"
            "  <userdata>xyz</userdata>\r\n"
            "</package>\r\n");
}

TEST(ComposeEnvelope, OccupationHasNoParameters) {
  TComposeContext context = DefaultContext();
  TReadRequest read = ReadRequest(ComposeOccupation(context));
  EXPECT_FALSE(read.HasParameters);
  EXPECT_EQ(read.PackageChildren, "header,userdata");
  EXPECT_EQ(read.Version, "1.0");
}

TEST(ComposeEnvelope, MarkupInFieldsIsEscapedAndReadsBack) {
  // The text holds all five XML-special characters.
  const std::string tricky = "a<b&c>\"d'";
  struct TField {
    const char* Page;
    const char* Control;
    const char* Parameters;  // flattened, with "#" for the tricky text
  };
  const std::vector<TField> fields = {
      {.Page = "TabSheet2", .Control = "Edit10", .Parameters = "card=#"},
      {.Page = "TabSheet13",
       .Control = "Edit36",
       .Parameters = "pos=4;device=550;timeout=5000;issuecount=#"},
      {.Page = "TabSheet23", .Control = "Edit39", .Parameters = "location=#"},
      {.Page = "TabSheet14", .Control = "Edit27", .Parameters = "querydata=#"},
  };
  for (const TField& field : fields) {
    SCOPED_TRACE(field.Page);
    TComposeContext context = DefaultContext();
    context.Values.Texts[field.Control] = tricky;
    context.Values.Texts["Edit_UserData"] = "x&y<z";
    std::string text = ComposeForPage(field.Page, context);
    // The raw "a<b" must not appear, while the escaped forms of '<' and '&' must. The quotes are
    // checked only by reading back.
    EXPECT_EQ(text.find("a<b"), std::string::npos);
    EXPECT_NE(text.find("a&lt;b&amp;c"), std::string::npos);
    EXPECT_NE(text.find("x&amp;y&lt;z"), std::string::npos);
    std::string expected = field.Parameters;
    // Substitutes the tricky text for '#', so "card=#" becomes "card=a<b&c>\"d'".
    expected.replace(expected.find('#'), 1, tricky);
    TReadRequest read = ReadRequest(text);
    EXPECT_EQ(read.Parameters, expected);
    EXPECT_EQ(read.UserData, "x&y<z");
  }
}

// Each of the three texts makes the test parser match fewer than six fields, so it throws. Its
// message must reach the caller unchanged, whether ItemIssue is called directly or through page
// TabSheet1.
TEST(ComposeItemIssueDates, ParseFailureCarriesTheParsersMessage) {
  struct TCase {
    const char* Control;
    const char* Text;
  };
  for (const TCase& failing :
       {TCase{.Control = "Edit5", .Text = "tomorrow"},
        TCase{.Control = "Edit6", .Text = "31.02.2007"}, TCase{.Control = "Edit6", .Text = " "}}) {
    SCOPED_TRACE(failing.Control);
    TComposeContext context = DefaultContext();
    context.Values.Texts[failing.Control] = failing.Text;
    EXPECT_EQ(ErrorOf([&] { ComposeItemIssue(context); }),
              std::string("'") + failing.Text + "' is not a valid date and time");
    EXPECT_EQ(ErrorOf([&] { ComposeForPage("TabSheet1", context); }),
              std::string("'") + failing.Text + "' is not a valid date and time");
  }
}

TEST(ComposeItemIssueDates, ParserSeesTheFieldTextAsTyped) {
  TComposeContext context = DefaultContext();
  // Edit5 keeps its outer spaces, and the recording parser must receive them as typed. Edit6 is
  // empty, so it is never passed to the parser and datetimeto is omitted.
  context.Values.Texts["Edit5"] = " 1.2.2009 3:04:05 ";
  context.Values.Texts["Edit6"] = "";
  std::vector<std::string> seen;
  context.ParseDateTime = [&](const std::string& text) {
    seen.push_back(text);
    return TWireDateTime{.Year = 2009, .Month = 2, .Day = 1, .Hour = 3, .Minute = 4, .Second = 5};
  };
  TReadRequest read = ReadRequest(ComposeItemIssue(context));
  EXPECT_EQ(seen, std::vector<std::string>{" 1.2.2009 3:04:05 "});
  // The parsed value is written as yyyy-MM-ddThh:mm:ss with zero padding: 2009, 2, 1, 3, 4, 5
  // gives 2009-02-01T03:04:05.
  EXPECT_NE(read.Parameters.find("datetimefrom=2009-02-01T03:04:05"), std::string::npos);
  EXPECT_EQ(read.Parameters.find("datetimeto"), std::string::npos);
}

}  // namespace
