/*
 * Tests building, reading and re-indenting protocol messages. TMessageBuilder writes a package
 * with a header (name and version), optional parameters and optional userdata, laid out either
 * indented or compact, with CR LF line ends. TMessageDocument parses text, and FindChildElement
 * and ReadElementText read from it. ReindentXmlText lays out any XML text anew and reports parse
 * errors in the same three lines as the reader. Further tests cover the characters XML cannot
 * carry, the refusal of entity declarations and the cap on indent depth.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorMessage.h"
#include "MessageEnvelope.h"
#include "NotWellFormedTexts.h"
#include "ParamName.h"

namespace {

const char* const kCard = "0009000000000000004D0000000034CB3EFE";

// Builds the same message in either layout so that the two layouts can be compared.
std::string TicketsErase(bool autoIndent, const std::string& userData = "xyz") {
  TMessageBuilder builder("TicketsErase", "1.0", autoIndent);
  builder.Parameters().Add("card", kCard);
  return builder.Text(userData);
}

// Splits only at CR LF; a lone LF stays inside its line. Reports a failure if the text does not
// end in CR LF.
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
  // The first LF must sit right after a CR. Together with the expected lines, which hold no LF,
  // this covers every LF.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "every LF belongs to a CR LF";
}

TEST(MessageBuilder, CompactFormIsTwoLines) {
  // The compact form is the declaration on one line and the whole package on the next, each ending
  // in CR LF.
  std::string text = TicketsErase(false);
  EXPECT_EQ(text, std::string(kDeclaration) + "\r\n" +
                      "<package><header><name>TicketsErase</name><version>1.0</version>"
                      "</header><parameters><card>" +
                      kCard + "</card></parameters><userdata>xyz</userdata></package>\r\n");
}

TEST(MessageBuilder, OptionalRulesAndEmptyParameters) {
  TMessageBuilder builder("Probe", "1.0", true);
  TMessageElement parameters = builder.Parameters();
  // AddOptional skips an empty value, but the parameters element stays in place with no children.
  parameters.AddOptional("absent", "");
  std::string text = builder.Text("");
  TMessageDocument document(text);
  pugi::xml_node package = document.Root();
  EXPECT_TRUE(FindChildElement(package, "parameters")) << "parameters stays, with no children";
  EXPECT_FALSE(FindChildElement(package, "parameters").first_child());
  EXPECT_FALSE(FindChildElement(package, "userdata")) << "empty user data writes no element";

  TMessageBuilder blanks("Probe", "1.0", false);
  // Blanks are not empty: AddOptional writes "  ", Add writes "" as an empty element, and userdata
  // " " still gets its element.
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
  // The fourth argument leaves out the parameters element altogether.
  TMessageBuilder builder("Occupation", "1.0", true, false);
  TMessageDocument document(builder.Text("xyz"));
  EXPECT_FALSE(FindChildElement(document.Root(), "parameters"));
  EXPECT_TRUE(FindChildElement(document.Root(), "userdata"));
}

TEST(MessageBuilder, MarkupAndLineBreaksInTextReadBack) {
  for (bool indent : {false, true}) {
    TMessageBuilder builder("Probe", "1.0", indent);
    builder.Parameters().Add("item", "a < b && c > d");
    // All three line-break forms in this value come out as CR LF in the written text.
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

// pugixml hands its output over in pieces of a few kilobytes; a line break, and a
// CR LF pair set straight into the document, must come out whole at every seam.
TEST(MessageBuilder, LongTextsKeepEveryLineBreakAcrossWritePieces) {
  // userData lines are 0 to 36 x's long, each ending in a lone LF. raw is set straight into the
  // pugixml node with CR LF, which bypasses the builder's text handling, and must appear
  // unchanged. A doubled CR or LF would show a break that was split across a write seam.
  std::string userData;
  for (int i = 0; userData.size() < 200000; ++i) userData += std::string(i % 37, 'x') + "\n";
  std::string raw;
  for (int i = 0; raw.size() < 200000; ++i) raw += std::string(i % 41, 'y') + "\r\n";
  for (bool indent : {false, true}) {
    TMessageBuilder builder("Probe", "1.0", indent);
    builder.Parameters()
        .Node()
        .append_child("raw")
        .append_child(pugi::node_pcdata)
        .set_value(raw.c_str());
    const std::string text = builder.Text(userData);
    std::string crlfUserData;
    for (char c : userData) crlfUserData += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_NE(text.find(crlfUserData), std::string::npos);
    EXPECT_NE(text.find(raw), std::string::npos);
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // ToCrLf leaves the text unchanged only if every line break in it is already CR LF.
    EXPECT_EQ(ToCrLf(text), text);
  }
}

TEST(MessageReader, SameValuesFromBothForms) {
  for (bool indent : {false, true}) {
    TMessageBuilder builder("Bill", "1.0", indent);
    // AddList returns the new element so that children can be added under it; the two item
    // elements each hold one id.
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
  // A single text node or a single CDATA node counts as text, whitespace included. Empty and
  // self-closing elements give "". Text mixed with CDATA or with an element gives nullopt.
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
  // The first match wins, so "u1" rather than "u2". Names compare case-sensitively: Userdata and
  // Header do not match.
  EXPECT_EQ(ReadElementText(FindChildElement(document.Root(), "userdata")), "u1");
  EXPECT_FALSE(FindChildElement(document.Root(), "Header"));
}

TEST(MessageReader, EmptyTextHasNoRootWhiteSpaceIsNotXml) {
  // Empty text gives a document with no root and no error, while whitespace alone is a parse
  // error.
  TMessageDocument empty("");
  EXPECT_FALSE(empty.Root());
  EXPECT_THROW(TMessageDocument("  \r\n "), EXmlParseError);
  EXPECT_THROW(TMessageDocument("<package>"), EXmlParseError);
  EXPECT_THROW(TMessageDocument("not xml"), EXmlParseError);
}

TEST(ReindentXmlText, CompactReplyBecomesIndentedAndStaysSo) {
  std::string compact = TicketsErase(false);
  std::string once = ReindentXmlText(compact);
  // The re-indented text ends lines in LF; ToCrLf turns it into exactly what the indented builder
  // writes. A second pass changes nothing.
  EXPECT_EQ(ToCrLf(once), TicketsErase(true));
  EXPECT_EQ(ReindentXmlText(once), once);
}

TEST(ReindentXmlText, DeclarationKeptOnlyWithItsValues) {
  // No declaration is added. A declaration that is present is rewritten with double quotes and
  // single spaces. Empty elements become open/close pairs, and comments move onto their own lines.
  // Empty input stays empty.
  EXPECT_EQ(ReindentXmlText("<a><b>x</b></a>"), "<a>\n  <b>x</b>\n</a>\n");
  EXPECT_EQ(ReindentXmlText("<?xml version=\"1.0\"?><a/>"), "<?xml version=\"1.0\"?>\n<a></a>\n");
  EXPECT_EQ(ReindentXmlText("<?xml  version='1.0' encoding='utf-8'   standalone='no' ?><a/>"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n<a></a>\n");
  EXPECT_EQ(ReindentXmlText("<?xml version=\"1.0\" standalone=\"yes\"?><a/>"),
            "<?xml version=\"1.0\" standalone=\"yes\"?>\n<a></a>\n");
  EXPECT_EQ(ReindentXmlText("<a>\n   <b  x='1'>t</b>  <!--c-->\n</a>"),
            "<a>\n  <b x=\"1\">t</b>\n  <!--c-->\n</a>\n");
  EXPECT_EQ(ReindentXmlText(""), "");
}

// A hostile reply nests deep: a line's indent stops growing at 16 levels, so the text
// stays within a small multiple of the reply instead of growing with the square of
// its depth (10,000 levels took 200 MB).
TEST(ReindentXmlText, DeepNestingKeepsTheDeepestIndent) {
  constexpr int kDepth = 10'000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<e>";
  deep += "x";
  for (int i = 0; i < kDepth; ++i) deep += "</e>";
  const std::string indented = ReindentXmlText(deep);
  EXPECT_LE(indented.size(), 12 * deep.size());
  std::istringstream lines(indented);
  std::vector<std::size_t> indents;
  for (std::string line; std::getline(lines, line);) indents.push_back(line.find('<'));
  ASSERT_EQ(indents.size(), 2u * kDepth - 1);
  EXPECT_EQ(indents[1], 2u);
  EXPECT_EQ(indents[15], 30u);
  EXPECT_EQ(indents[16], 32u);
  EXPECT_EQ(*std::max_element(indents.begin(), indents.end()), 32u);
  EXPECT_EQ(indents[2 * kDepth - 2 - 15], 30u);
  EXPECT_EQ(indents.back(), 0u);
  // Still the same document, and indented as it stands.
  EXPECT_EQ(ReindentXmlText(indented), indented);
}

// Below the deepest indent the lines are pugixml's own: texts, comments, processing
// instructions, CDATA, attributes and empty elements, each in its place.
TEST(ReindentXmlText, DeepNestingIsLaidOutAsPugixmlDoes) {
  // 24 levels go past the cap of 16. The expected text is pugixml's own print with any indent
  // beyond 32 blanks cut back to 32.
  std::string deep = "<?xml version=\"1.0\"?><!--first--><r>";
  for (int i = 0; i < 24; ++i)
    deep += "<e n=\"" + std::to_string(i) + "\" q='&quot;&lt;&#10;'>t&amp;" + std::to_string(i) +
            "<!--c--><?pi x?><x/>m<![CDATA[<d>]]><y>a&#13;b</y>";
  deep += "<z>  </z>";
  for (int i = 0; i < 24; ++i) deep += "</e><w/>";
  deep += "</r><!--last-->";
  pugi::xml_document parsed;
  ASSERT_TRUE(parsed.load_string(deep.c_str(), pugi::parse_default | pugi::parse_comments |
                                                   pugi::parse_pi | pugi::parse_ws_pcdata_single));
  std::ostringstream printed;
  for (pugi::xml_node node : parsed.children())
    node.print(
        printed, "  ",
        pugi::format_indent | pugi::format_no_empty_element_tags | pugi::format_no_declaration);
  std::istringstream lines(printed.str());
  std::string expected = "<?xml version=\"1.0\"?>\n";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t blanks = line.find_first_not_of(' ');
    if (blanks > 32) line.erase(0, blanks - 32);
    // A carriage return is written as the reference &#13;, as in the edge case "carriage return as
    // a reference".
    for (std::size_t cr; (cr = line.find('\r')) != std::string::npos;) line.replace(cr, 1, "&#13;");
    expected += line + "\n";
  }
  EXPECT_EQ(ReindentXmlText(deep), expected);
}

// The three lines of a parse error: reason, "Line: N", the start of that line.
struct TParseErrorLines {
  // Lines past the third go into MoreLines; the message must have exactly three.
  std::string Reason;
  std::string Line;
  std::string Source;
  bool MoreLines = false;
};

TParseErrorLines SplitParseError(const std::string& message) {
  std::istringstream lines(message);
  TParseErrorLines parts;
  std::getline(lines, parts.Reason);
  std::getline(lines, parts.Line);
  std::getline(lines, parts.Source);
  std::string rest;
  // True only if a fourth line exists.
  parts.MoreLines = static_cast<bool>(std::getline(lines, rest));
  return parts;
}

class TNotWellFormedTest : public ::testing::TestWithParam<TNotWellFormedCase> {};

TEST_P(TNotWellFormedTest, ReindentGivesTheThreeLineError) {
  const TNotWellFormedCase& c = GetParam();
  TParseErrorLines error =
      SplitParseError(ErrorMessageOf<EXmlParseError>([&] { ReindentXmlText(c.Text); }));
  // ErrorMessageOf gives "(no error)" when nothing was thrown, so this checks that the call threw.
  EXPECT_NE(error.Reason, "(no error)");
  EXPECT_FALSE(error.Reason.empty());
  EXPECT_EQ(error.Line, "Line: " + std::to_string(c.Line));
  EXPECT_EQ(error.Source, c.Source);
  EXPECT_FALSE(error.MoreLines);
}

TEST_P(TNotWellFormedTest, ReaderRefusesWithTheSameError) {
  const TNotWellFormedCase& c = GetParam();
  // The reader and ReindentXmlText must produce the same message, word for word.
  std::string reader = ErrorMessageOf<EXmlParseError>([&] { TMessageDocument document(c.Text); });
  EXPECT_EQ(reader, ErrorMessageOf<EXmlParseError>([&] { ReindentXmlText(c.Text); }));
}

// ParamName turns each case's name into a valid gtest instance name.
INSTANTIATE_TEST_SUITE_P(Texts, TNotWellFormedTest, ::testing::ValuesIn(NotWellFormedTexts()),
                         [](const auto& info) { return ParamName(info.param.Name); });

TEST(ReindentXmlText, ReasonNamesTheFault) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Reason;
  };
  const Case cases[] = {
      {.Name = "junk", .Text = "<a/>junk", .Reason = "junk after document element"},
      {.Name = "prefix", .Text = "<p:a/>", .Reason = "unbound prefix"},
      {.Name = "attribute", .Text = "<a x='1' x='1'/>", .Reason = "duplicate attribute"},
      {.Name = "entities",
       .Text = "<!DOCTYPE a [<!ENTITY e 'x'>]><a/>",
       .Reason = "entity declarations are not accepted"},
  };
  for (const Case& c : cases) {
    TParseErrorLines error =
        SplitParseError(ErrorMessageOf<EXmlParseError>([&] { ReindentXmlText(c.Text); }));
    EXPECT_EQ(error.Reason, c.Reason) << c.Name;
  }
}

// Exponential entity expansion never starts: the first declaration already refuses the text.
TEST(MessageReader, EntityExpansionIsRefused) {
  // l0 is 3 characters and each later entity is ten copies of the one before, so &l9; would grow
  // to 3 × 10^9 characters. The declaration of l0 is already refused, so no expansion happens.
  std::string laughs = "<!DOCTYPE package [\n<!ENTITY l0 \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    std::string previous = "&l" + std::to_string(i - 1) + ";";
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += previous;
    laughs += "\">\n";
  }
  laughs += "]>\n<package>&l9;</package>";
  EXPECT_THROW(TMessageDocument document(laughs), EXmlParseError);
  // An external entity is refused the same way.
  std::string external =
      "<!DOCTYPE package [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><package>&x;</package>";
  EXPECT_THROW(TMessageDocument document(external), EXmlParseError);
}

TEST(ReindentXmlText, WellFormedEdgeCases) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Reindented;
  };
  // A declared encoding other than UTF-8 is ignored and the bytes stay UTF-8. A byte-order mark
  // and whitespace around the root are dropped. Character references are decoded, except &lt;,
  // &amp; and &gt;, which are kept. CR LF becomes LF, but a CR written as a reference stays &#13;.
  // In attributes a literal CR LF becomes one space, while references are kept, with tab as &#09;.
  // Mixed content stays on one line. Every case also reads with TMessageDocument and re-indents to
  // itself.
  const Case cases[] = {
      {.Name = "no declaration",
       .Text = "<package><a>x</a></package>",
       .Reindented = "<package>\n  <a>x</a>\n</package>\n"},
      {.Name = "declared encoding other than UTF-8: the text is UTF-8 all the same",
       .Text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA4</a>",
       .Reindented = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xC3\xA4</a>\n"},
      {.Name = "byte-order mark", .Text = "\xEF\xBB\xBF<a/>", .Reindented = "<a></a>\n"},
      {.Name = "declared prefix",
       .Text = "<a xmlns:p=\"urn:x\"><p:b p:c=\"1\"/></a>",
       .Reindented = "<a xmlns:p=\"urn:x\">\n  <p:b p:c=\"1\"></p:b>\n</a>\n"},
      {.Name = "default namespace",
       .Text = "<a xmlns=\"urn:x\"><b/></a>",
       .Reindented = "<a xmlns=\"urn:x\">\n  <b></b>\n</a>\n"},
      {.Name = "references",
       .Text = "<a>&lt;&amp;&gt;&#x20AC;&#228;</a>",
       .Reindented = "<a>&lt;&amp;&gt;\xE2\x82\xAC\xC3\xA4</a>\n"},
      {.Name = "character data section",
       .Text = "<a><![CDATA[x < y]]></a>",
       .Reindented = "<a><![CDATA[x < y]]></a>\n"},
      {.Name = "comment and processing instruction",
       .Text = "<?xml version=\"1.0\"?><!--c--><a><?p d?></a>",
       .Reindented = "<?xml version=\"1.0\"?>\n<!--c-->\n<a>\n  <?p d?>\n</a>\n"},
      {.Name = "document type without declarations",
       .Text = "<!DOCTYPE a><a/>",
       .Reindented = "<!DOCTYPE a>\n<a></a>\n"},
      {.Name = "CR LF line breaks",
       .Text = "<a>\r\n<b>1\r\n2</b>\r\n</a>\r\n",
       .Reindented = "<a>\n  <b>1\n2</b>\n</a>\n"},
      {.Name = "carriage return as a reference",
       .Text = "<a>1&#13;&#10;2&#13;3</a>",
       .Reindented = "<a>1&#13;\n2&#13;3</a>\n"},
      {.Name = "carriage return as a blank's only content",
       .Text = "<a><b>&#13;</b></a>",
       .Reindented = "<a>\n  <b>&#13;</b>\n</a>\n"},
      {.Name = "line breaks and tab in an attribute",
       .Text = "<a b=\"1&#13;&#10;2&#9;3\r\n4\"/>",
       .Reindented = "<a b=\"1&#13;&#10;2&#09;3 4\"></a>\n"},
      {.Name = "CR LF in a processing instruction and a document type",
       .Text = "<!DOCTYPE a [\r\n]><a><?p x\r\ny?></a>",
       .Reindented = "<!DOCTYPE a [\n]>\n<a>\n  <?p x\ny?>\n</a>\n"},
      {.Name = "mixed content",
       .Text = "<a>x <b/> y<c>z</c></a>",
       .Reindented = "<a>x <b></b> y<c>z</c>\n</a>\n"},
      {.Name = "character outside the BMP",
       .Text = "<a>\xF0\x9F\x98\x80</a>",
       .Reindented = "<a>\xF0\x9F\x98\x80</a>\n"},
      {.Name = "blank as an element's only content",
       .Text = "<a><b> </b><c>\t</c></a>",
       .Reindented = "<a>\n  <b> </b>\n  <c>\t</c>\n</a>\n"},
      {.Name = "line break as an element's only content",
       .Text = "<a><b>\r\n</b></a>",
       .Reindented = "<a>\n  <b>\n</b>\n</a>\n"},
      {.Name = "white space around the root", .Text = "\n<a/>\n\n", .Reindented = "<a></a>\n"},
  };
  for (const Case& c : cases) {
    std::string once;
    EXPECT_NO_THROW(once = ReindentXmlText(c.Text)) << c.Name;
    EXPECT_EQ(once, c.Reindented) << c.Name;
    EXPECT_EQ(ReindentXmlText(once), once) << c.Name;
    EXPECT_NO_THROW(TMessageDocument document(c.Text)) << c.Name;
  }
}

TEST(MessageReader, BlankAsOnlyContentIsText) {
  TMessageDocument document(
      "<package>\n  <userdata> </userdata>\n  <parameters>\n  </parameters>\n</package>");
  EXPECT_EQ(ReadElementText(FindChildElement(document.Root(), "userdata")), " ");
  // Whitespace-only content is text even when it is only a line break and indent, as in "\n  " for
  // parameters.
  EXPECT_EQ(ReadElementText(FindChildElement(document.Root(), "parameters")), "\n  ");
}

TEST(MessageBuilder, RefusesCharactersXmlCannotCarry) {
  struct Case {
    const char* Name;
    std::string Text;
    // An empty Error means the text is accepted and reads back unchanged.
    std::string Error = {};  // empty: the text is written and reads back unchanged
  };
  const Case cases[] = {
      {.Name = "U+0001",
       .Text = "a\x01z",
       .Error = "The text of <userdata> holds a character XML cannot carry (U+0001)."},
      {.Name = "escape",
       .Text = "\x1B[0m",
       .Error = "The text of <userdata> holds a character XML cannot carry (U+001B)."},
      {.Name = "NUL",
       .Text = std::string("a\0z", 3),
       .Error = "The text of <userdata> holds a character XML cannot carry (U+0000)."},
      {.Name = "U+FFFE",
       .Text = "\xEF\xBF\xBE",
       .Error = "The text of <userdata> holds a character XML cannot carry (U+FFFE)."},
      {.Name = "U+FFFF",
       .Text = "x\xEF\xBF\xBF",
       .Error = "The text of <userdata> holds a character XML cannot carry (U+FFFF)."},
      {.Name = "stray continuation byte",
       .Text = "a\x80",
       .Error = "The text of <userdata> holds a character XML cannot carry (byte 0x80)."},
      {.Name = "truncated sequence",
       .Text = "a\xC3",
       .Error = "The text of <userdata> holds a character XML cannot carry (byte 0xC3)."},
      {.Name = "overlong form",
       .Text = "\xC0\xAF",
       .Error = "The text of <userdata> holds a character XML cannot carry (byte 0xC0)."},
      {.Name = "overlong three bytes",
       .Text = "\xE0\x80\xAF",
       .Error = "The text of <userdata> holds a character XML cannot carry (byte 0xE0)."},
      {.Name = "surrogate",
       .Text = "\xED\xA0\x80",
       .Error = "The text of <userdata> holds a character XML cannot carry (byte 0xED)."},
      {.Name = "above U+10FFFF",
       .Text = "\xF4\x90\x80\x80",
       .Error = "The text of <userdata> holds a character XML cannot carry (byte 0xF4)."},
      {.Name = "TAB and LF", .Text = "a\tb\nc"},
      {.Name = "last characters before the gaps", .Text = "\xED\x9F\xBF\xEF\xBF\xBD"},
      {.Name = "U+10FFFF and an emoji", .Text = "\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80"},
      {.Name = "U+0080 and U+07FF", .Text = "\xC2\x80\xDF\xBF"},
  };
  for (const Case& c : cases) {
    TMessageBuilder builder("Probe", "1.0", false);
    std::string text;
    // Composing throws EProtocolError, whose message names the element and the character, or the
    // first bad byte when a sequence is not valid UTF-8.
    std::string error = ErrorMessageOf<EProtocolError>([&] { text = builder.Text(c.Text); });
    // The fields' rule refuses exactly what composing would fail on.
    const std::optional<std::string> field = CheckFieldText("Edit15", c.Text);
    if (!c.Error.empty()) {
      EXPECT_EQ(error, c.Error) << c.Name;
      // The part from the last '(' to the end is "(U+0001)."; dropping the final '.' leaves
      // "(U+0001)". The expected field message is then "Edit15 holds a character (U+0001) that a
      // message cannot carry."
      const std::string character = c.Error.substr(c.Error.rfind('('));
      EXPECT_EQ(field, "Edit15 holds a character " + character.substr(0, character.size() - 1) +
                           " that a message cannot carry.")
          << c.Name;
      continue;
    }
    EXPECT_EQ(field, std::nullopt) << c.Name;
    EXPECT_EQ(error, "(no error)") << c.Name;
    TMessageDocument document(text);
    EXPECT_EQ(ReadElementText(FindChildElement(document.Root(), "userdata")), c.Text) << c.Name;
  }
  TMessageBuilder builder("Probe", "1.0", true);
  // Parameters are checked when they are added, and the error names their element.
  EXPECT_EQ(ErrorMessageOf<EProtocolError>([&] { builder.Parameters().Add("card", "\x02"); }),
            "The text of <card> holds a character XML cannot carry (U+0002).");
  // Long texts are read eight bytes at a time: the character is found in every place
  // of a word.
  for (std::string_view inner : {"\x01", "\x80", "\xEF\xBF\xBE"}) {
    const std::string reason = *FindUncarriedCharacter(inner);
    // The character is placed after 0 to 15 x's, so it falls at every offset of two 8-byte words.
    // The 21 y's after it keep the text long enough to be read word by word.
    for (std::size_t before = 0; before < 16; ++before)
      EXPECT_EQ(FindUncarriedCharacter(std::string(before, 'x') + std::string(inner) +
                                       std::string(21, 'y')),
                reason)
          << before;
  }
  // DEL (0x7F) and a valid two-byte character are carried, even after 40 bytes read word by word.
  EXPECT_EQ(FindUncarriedCharacter(std::string(40, '~') + "\x7F\xC3\xA4"), std::nullopt);
}

// The source line is cut after 40 characters, not 40 bytes. Forty a's show the cut point in plain
// ASCII. In the second text, "<x> " and 36 umlauts make 40 characters but 76 bytes, so the cut
// never splits a two-byte character.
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
