#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "MessageEnvelope.h"

namespace {

const char* const kCard = "0009000000000000004D0000000034CB3EFE";

std::string TicketsErase(bool autoIndent, const std::string& userData = "xyz") {
  TMessageBuilder builder("TicketsErase", "1.0", autoIndent);
  builder.Parameters().Add("card", kCard);
  return builder.Text(userData);
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "text does not end in CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

const char* const kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

TEST(MessageBuilder, IndentedLayoutLineByLine) {
  const std::vector<std::string> expected = {
      kDeclaration,
      "<package>",
      "  <header>",
      "    <name>TicketsErase</name>",
      "    <version>1.0</version>",
      "  </header>",
      "  <parameters>",
      std::string("    <card>") + kCard + "</card>",
      "  </parameters>",
      "  <userdata>xyz</userdata>",
      "</package>",
  };
  std::string text = TicketsErase(true);
  EXPECT_EQ(SplitCrLf(text), expected);
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "every LF belongs to a CR LF";
}

TEST(MessageBuilder, CompactFormIsTwoLines) {
  std::string text = TicketsErase(false);
  EXPECT_EQ(text, std::string(kDeclaration) + "\r\n" +
                      "<package><header><name>TicketsErase</name><version>1.0</version>"
                      "</header><parameters><card>" + kCard +
                      "</card></parameters><userdata>xyz</userdata></package>\r\n");
}

TEST(MessageBuilder, OptionalRulesAndEmptyParameters) {
  TMessageBuilder builder("Probe", "1.0", true);
  TMessageElement parameters = builder.Parameters();
  parameters.AddOptional("absent", "");
  std::string text = builder.Text("");
  TMessageDocument document(text);
  pugi::xml_node package = document.Root();
  EXPECT_TRUE(FindChildElement(package, "parameters")) << "parameters stays, with no children";
  EXPECT_FALSE(FindChildElement(package, "parameters").first_child());
  EXPECT_FALSE(FindChildElement(package, "userdata")) << "empty user data writes no element";

  TMessageBuilder blanks("Probe", "1.0", false);
  blanks.Parameters().AddOptional("pos", "  ");
  blanks.Parameters().Add("card", "");
  TMessageDocument read(blanks.Text(" "));
  pugi::xml_node params = FindChildElement(read.Root(), "parameters");
  EXPECT_EQ(ReadElementText(FindChildElement(params, "pos")), "  ");
  ASSERT_TRUE(FindChildElement(params, "card"));
  EXPECT_EQ(ReadElementText(FindChildElement(params, "card")), "");
  EXPECT_EQ(ReadElementText(FindChildElement(read.Root(), "userdata")), " ");
}

TEST(MessageBuilder, WithoutParametersElement) {
  TMessageBuilder builder("Occupation", "1.0", true, false);
  TMessageDocument document(builder.Text("xyz"));
  EXPECT_FALSE(FindChildElement(document.Root(), "parameters"));
  EXPECT_TRUE(FindChildElement(document.Root(), "userdata"));
}

TEST(MessageBuilder, MarkupAndLineBreaksInTextReadBack) {
  for (bool indent : {false, true}) {
    TMessageBuilder builder("Probe", "1.0", indent);
    builder.Parameters().Add("item", "a < b && c > d");
    builder.Parameters().Add("note", "one\r\ntwo\nthree\rfour");
    std::string text = builder.Text("ü € 😀");
    EXPECT_NE(text.find("&lt;"), std::string::npos);
    EXPECT_NE(text.find("&amp;&amp;"), std::string::npos);
    EXPECT_NE(text.find("one\r\ntwo\r\nthree\r\nfour"), std::string::npos) << text;
    TMessageDocument document(text);
    pugi::xml_node params = FindChildElement(document.Root(), "parameters");
    EXPECT_EQ(ReadElementText(FindChildElement(params, "item")), "a < b && c > d");
    EXPECT_EQ(ReadElementText(FindChildElement(document.Root(), "userdata")), "ü € 😀");
  }
}

TEST(MessageReader, SameValuesFromBothForms) {
  for (bool indent : {false, true}) {
    TMessageBuilder builder("Bill", "1.0", indent);
    TMessageElement items = builder.Parameters().AddList("items");
    TMessageElement item = items.AddList("item");
    item.Add("id", "# 100");
    items.AddList("item").Add("id", "# 200");
    TMessageDocument document(builder.Text("xyz"));
    pugi::xml_node root = document.Root();
    EXPECT_STREQ(root.name(), "package");
    pugi::xml_node header = FindChildElement(root, "header");
    EXPECT_EQ(ReadElementText(FindChildElement(header, "name")), "Bill");
    EXPECT_EQ(ReadElementText(FindChildElement(header, "version")), "1.0");
    EXPECT_EQ(ReadElementText(header), std::nullopt) << "an element holding elements has no text";
    pugi::xml_node list = FindChildElement(FindChildElement(root, "parameters"), "items");
    std::vector<std::string> ids;
    for (pugi::xml_node child : list.children("item"))
      ids.push_back(*ReadElementText(FindChildElement(child, "id")));
    EXPECT_EQ(ids, (std::vector<std::string>{"# 100", "# 200"}));
  }
}

TEST(MessageReader, ElementTextRules) {
  struct Case {
    const char* xml;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"<a>plain</a>", "plain"},
      {"<a> ItemIssue</a>", " ItemIssue"},
      {"<a>  </a>", "  "},
      {"<a></a>", ""},
      {"<a/>", ""},
      {"<a><![CDATA[x < y]]></a>", "x < y"},
      {"<a>line1\nline2</a>", "line1\nline2"},
      {"<a><b>x</b></a>", std::nullopt},
      {"<a>x<![CDATA[y]]></a>", std::nullopt},
      {"<a>x<b/></a>", std::nullopt},
  };
  for (const Case& c : cases) {
    TMessageDocument document(c.xml);
    EXPECT_EQ(ReadElementText(document.Root()), c.text) << c.xml;
  }
}

TEST(MessageReader, FirstChildByExactName) {
  TMessageDocument document(
      "<package><userdata>u1</userdata><header><name>N</name></header>"
      "<Userdata>x</Userdata><userdata>u2</userdata></package>");
  EXPECT_EQ(ReadElementText(FindChildElement(document.Root(), "userdata")), "u1");
  EXPECT_FALSE(FindChildElement(document.Root(), "Header"));
}

TEST(MessageReader, EmptyTextHasNoRootWhiteSpaceIsNotXml) {
  TMessageDocument empty("");
  EXPECT_FALSE(empty.Root());
  EXPECT_THROW(TMessageDocument("  \r\n "), EXmlParseError);
  EXPECT_THROW(TMessageDocument("<package>"), EXmlParseError);
  EXPECT_THROW(TMessageDocument("not xml"), EXmlParseError);
}

TEST(ReindentXmlText, CompactReplyBecomesIndentedAndStaysSo) {
  std::string compact = TicketsErase(false);
  std::string once = ReindentXmlText(compact);
  EXPECT_EQ(ToCrLf(once), TicketsErase(true));
  EXPECT_EQ(ReindentXmlText(once), once);
}

TEST(ReindentXmlText, DeclarationKeptOnlyWithItsValues) {
  EXPECT_EQ(ReindentXmlText("<a><b>x</b></a>"), "<a>\n  <b>x</b>\n</a>\n");
  EXPECT_EQ(ReindentXmlText("<?xml version=\"1.0\"?><a/>"), "<?xml version=\"1.0\"?>\n<a></a>\n");
  EXPECT_EQ(ReindentXmlText("<?xml standalone=\"no\" version=\"1.0\" encoding=\"utf-8\"?><a/>"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n<a></a>\n");
  EXPECT_EQ(ReindentXmlText("<a>\n   <b  x='1'>t</b>  <!--c-->\n</a>"),
            "<a>\n  <b x=\"1\">t</b>\n  <!--c-->\n</a>\n");
  EXPECT_EQ(ReindentXmlText(""), "");
}

TEST(ReindentXmlText, ParseErrorHasThreeLines) {
  std::string bad = "<package>\r\n  <header><name>0123456789012345678901234567890123456789XYZ</nam>\r\n";
  try {
    ReindentXmlText(bad);
    FAIL() << "no error";
  } catch (const EXmlParseError& error) {
    std::istringstream lines(error.what());
    std::string reason, line, source, rest;
    std::getline(lines, reason);
    std::getline(lines, line);
    std::getline(lines, source);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(line, "Line: 2");
    EXPECT_EQ(source, "  <header><name>012345678901234567890123");
    EXPECT_FALSE(std::getline(lines, rest));
  }
  EXPECT_THROW(ReindentXmlText("   "), EXmlParseError);
}

TEST(ReindentXmlText, ErrorSourceCountsCharactersNotBytes) {
  try {
    ReindentXmlText(std::string(45, 'a') + "ä</x>");
    FAIL() << "no error";
  } catch (const EXmlParseError& error) {
    std::string message = error.what();
    EXPECT_EQ(message.substr(message.rfind('\n') + 1), std::string(40, 'a'));
  }
  try {
    ReindentXmlText("<x>" + std::string(" ") + "äöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöü</y>");
    FAIL() << "no error";
  } catch (const EXmlParseError& error) {
    std::string message = error.what();
    std::string source = message.substr(message.rfind('\n') + 1);
    EXPECT_EQ(source, "<x> äöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöü");
  }
}

}  // namespace
