// What every composer shares: the dispatch by page, userdata, both layouts,
// escaping and the date-time failures.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ErrorMessage.h"
#include "ComposeTestSupport.h"

using namespace compose_test;

namespace {

// Page name and the message its composer writes.
const std::vector<std::pair<std::string, std::string>> kPages = {
    {"TabSheet1", "ItemIssue"},
    {"TabSheet2", "TicketsErase"},
    {"TabSheet3", "Exit"},
    {"TabSheet4", "Bill"},
    {"TabSheet5", "CardDelivery"},
    {"TabSheet6", "Unlock"},
    {"TabSheet7", "CardInfo"},
    {"TabSheet8", "BlackList"},
    {"TabSheet16", "WhiteList"},
    {"TabSheet9", "CardInfo01"},
    {"TabSheet10", "Disable"},
    {"TabSheet11", "Repair"},
    {"TabSheet12", "CardInfo02"},
    {"TabSheet13", "GetCard"},
    {"TabSheet14", "ExternalDeliveryInfo"},
    {"TabSheet15", "ExternalDeliveryPost"},
    {"TabSheet17", "Barcode"},
    {"TabSheet18", "Occupation"},
    {"TabSheet19", "External"},
    {"TabSheet22", "LockerInfo"},
    {"TabSheet23", "LockersInfo"},
};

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
  for (const char* page : {"TabSheet26", "TabSheet20", "", "tabsheet1"}) {
    SCOPED_TRACE(page);
    EXPECT_THROW(ComposeForPage(page, context), std::out_of_range);
  }
}

TEST(ComposeEnvelope, UserDataLastWhenGivenAbsentWhenEmpty) {
  for (const auto& [page, message] : kPages) {
    SCOPED_TRACE(page);
    const std::string body = message == "Occupation" ? "header" : "header,parameters";
    TComposeContext context = DefaultContext();
    context.Values.Texts["Edit_UserData"] = " a b ";
    TReadRequest given = ReadRequest(ComposeForPage(page, context));
    EXPECT_EQ(given.PackageChildren, body + ",userdata");
    EXPECT_EQ(given.UserData, " a b ");

    context.Values.Texts["Edit_UserData"] = "";
    TReadRequest empty = ReadRequest(ComposeForPage(page, context));
    EXPECT_EQ(empty.PackageChildren, body);
  }
}

TEST(ComposeEnvelope, CompactFormIsTwoLinesIndentedFormOneElementPerLine) {
  for (const auto& [page, message] : kPages) {
    SCOPED_TRACE(page);
    TComposeContext context = DefaultContext();
    context.Values.Checks["CheckBox1"] = false;
    std::string compact = ComposeForPage(page, context);
    std::vector<std::string> compactLines = SplitCrLf(compact);
    ASSERT_EQ(compactLines.size(), 2u);
    EXPECT_EQ(compactLines[0], R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
    EXPECT_EQ(compactLines[1].rfind("<package><header><name>", 0), 0u) << compactLines[1];
    EXPECT_FALSE(std::regex_search(compactLines[1], std::regex(">\\s+<"))) << compactLines[1];

    context.Values.Checks["CheckBox1"] = true;
    std::string indented = ComposeForPage(page, context);
    std::vector<std::string> lines = SplitCrLf(indented);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0], compactLines[0]);
    EXPECT_EQ(lines[1], "<package>");
    EXPECT_EQ(lines.back(), "</package>");
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      std::size_t indent = line.find_first_not_of(' ');
      EXPECT_TRUE(indent >= 2 && indent % 2 == 0 && line[indent] == '<') << line;
      // One element per line: a second tag on the line can only be its end tag.
      std::size_t second = line.find('<', indent + 1);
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
  const std::string tricky = "a<b&c>\"d'";
  struct TField {
    const char* Page;
    const char* Control;
    const char* Expected;  // flattened parameters with "#" for the tricky text
  };
  const std::vector<TField> fields = {
      {"TabSheet2", "Edit10", "card=#"},
      {"TabSheet13", "Edit36", "pos=4;device=550;timeout=5000;issuecount=#"},
      {"TabSheet23", "Edit39", "location=#"},
      {"TabSheet14", "Edit27", "querydata=#"},
  };
  for (const TField& field : fields) {
    SCOPED_TRACE(field.Page);
    TComposeContext context = DefaultContext();
    context.Values.Texts[field.Control] = tricky;
    context.Values.Texts["Edit_UserData"] = "x&y<z";
    std::string text = ComposeForPage(field.Page, context);
    EXPECT_EQ(text.find("a<b"), std::string::npos);
    EXPECT_NE(text.find("a&lt;b&amp;c"), std::string::npos);
    EXPECT_NE(text.find("x&amp;y&lt;z"), std::string::npos);
    std::string expected = field.Expected;
    expected.replace(expected.find('#'), 1, tricky);
    TReadRequest read = ReadRequest(text);
    EXPECT_EQ(read.Parameters, expected);
    EXPECT_EQ(read.UserData, "x&y<z");
  }
}

TEST(ComposeItemIssueDates, ParseFailureCarriesTheParsersMessage) {
  struct TCase {
    const char* Control;
    const char* Text;
  };
  for (const TCase& failing :
       {TCase{"Edit5", "tomorrow"}, TCase{"Edit6", "31.02.2007"}, TCase{"Edit6", " "}}) {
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
  context.Values.Texts["Edit5"] = " 1.2.2009 3:04:05 ";
  context.Values.Texts["Edit6"] = "";
  std::vector<std::string> seen;
  context.ParseDateTime = [&](const std::string& text) {
    seen.push_back(text);
    return TWireDateTime{2009, 2, 1, 3, 4, 5};
  };
  TReadRequest read = ReadRequest(ComposeItemIssue(context));
  EXPECT_EQ(seen, std::vector<std::string>{" 1.2.2009 3:04:05 "});
  EXPECT_NE(read.Parameters.find("datetimefrom=2009-02-01T03:04:05"), std::string::npos);
  EXPECT_EQ(read.Parameters.find("datetimeto"), std::string::npos);
}

}  // namespace
