/*
 * Checks a quick scanner, IsPlainWellFormedXml, against the full checker, FindXmlFault, whose
 * empty result means expat found no fault. A table of texts gives both verdicts for each case, and
 * no case may be proven plain unless expat also accepts it. A second test slides fragments across
 * eight-byte word boundaries, and a third requires messages from TMessageBuilder to pass the quick
 * scan. The last test watches HeldXmlCheckerMemory to see that a deep document leaves no large
 * parser state behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "MessageEnvelope.h"
#include "WellFormedXml.h"

namespace {

// Builds depth opening tags followed by depth closing tags. For example, Nested(2) gives
// "<e><e></e></e>", and each level adds seven bytes.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// The quick scan may only say yes where expat says yes; where it says no, expat decides.
TEST(PlainWellFormedXml, ProvesOnlyWhatExpatAccepts) {
  // Every row with Plain true also has WellFormed true, which is the rule the loop below enforces.
  struct Case {
    const char* Name;
    std::string Text;
    bool Plain;       // the quick scan proves it
    bool WellFormed;  // expat's verdict
  };
  // The 64 and 65 level rows mark the depth past which the quick scan gives up, even though expat
  // still accepts the text.
  const Case cases[] = {
      {.Name = "compact envelope",
       .Text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<package><header>"
               "<name>Bill</name><version>1.0</version></header><parameters/></package>\r\n",
       .Plain = true,
       .WellFormed = true},
      {.Name = "single quotes and blanks in the declaration",
       .Text = "<?xml version = '1.0'  encoding='utf-8'?><a />",
       .Plain = true,
       .WellFormed = true},
      {.Name = "references",
       .Text = "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x10FFFF;&#x9;</a>",
       .Plain = true,
       .WellFormed = true},
      {.Name = "UTF-8 text",
       .Text = "<a>\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 ] ]] >\x7F</a>",
       .Plain = true,
       .WellFormed = true},
      {.Name = "names with digits, dots and dashes",
       .Text = "<a_1><b.c-d>x</b.c-d ></a_1>",
       .Plain = true,
       .WellFormed = true},
      {.Name = "64 levels", .Text = Nested(64), .Plain = true, .WellFormed = true},
      {.Name = "65 levels", .Text = Nested(65), .Plain = false, .WellFormed = true},
      {.Name = "attribute", .Text = "<a b=\"1\"/>", .Plain = false, .WellFormed = true},
      {.Name = "comment", .Text = "<a><!--c--></a>", .Plain = false, .WellFormed = true},
      {.Name = "character data section",
       .Text = "<a><![CDATA[<]]></a>",
       .Plain = false,
       .WellFormed = true},
      {.Name = "declared prefix",
       .Text = "<p:a xmlns:p=\"u\"/>",
       .Plain = false,
       .WellFormed = true},
      {.Name = "reserved name", .Text = "<xmlns/>", .Plain = false, .WellFormed = true},
      {.Name = "other version",
       .Text = "<?xml version=\"1.1\"?><a/>",
       .Plain = false,
       .WellFormed = true},
      {.Name = "other encoding",
       .Text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
       .Plain = false,
       .WellFormed = true},
      {.Name = "byte-order mark", .Text = "\xEF\xBB\xBF<a/>", .Plain = false, .WellFormed = true},
      {.Name = "end tag first", .Text = "</a>", .Plain = false, .WellFormed = false},
      {.Name = "wrong end tag", .Text = "<a></b>", .Plain = false, .WellFormed = false},
      {.Name = "end tag that only starts alike",
       .Text = "<ab></a>",
       .Plain = false,
       .WellFormed = false},
      {.Name = "unclosed", .Text = "<a><b></b>", .Plain = false, .WellFormed = false},
      {.Name = "two roots", .Text = "<a/><a/>", .Plain = false, .WellFormed = false},
      {.Name = "text after the root", .Text = "<a/>x", .Plain = false, .WellFormed = false},
      {.Name = "text before the root", .Text = "x<a/>", .Plain = false, .WellFormed = false},
      {.Name = "]]> in text", .Text = "<a>]]]></a>", .Plain = false, .WellFormed = false},
      {.Name = "surrogate reference",
       .Text = "<a>&#xD800;</a>",
       .Plain = false,
       .WellFormed = false},
      {.Name = "reference past U+10FFFF",
       .Text = "<a>&#x110000;</a>",
       .Plain = false,
       .WellFormed = false},
      {.Name = "capital X in a reference",
       .Text = "<a>&#X41;</a>",
       .Plain = false,
       .WellFormed = false},
      {.Name = "empty reference", .Text = "<a>&#;</a>", .Plain = false, .WellFormed = false},
      {.Name = "entity without semicolon",
       .Text = "<a>&amp</a>",
       .Plain = false,
       .WellFormed = false},
      {.Name = "raw U+0001", .Text = "<a>\x01</a>", .Plain = false, .WellFormed = false},
      {.Name = "truncated UTF-8", .Text = "<a>\xE2\x82</a>", .Plain = false, .WellFormed = false},
      {.Name = "declaration not closed",
       .Text = "<?xml version=\"1.0\"<a/>",
       .Plain = false,
       .WellFormed = false},
      {.Name = "declaration without version",
       .Text = "<?xml encoding=\"UTF-8\"?><a/>",
       .Plain = false,
       .WellFormed = false},
      {.Name = "values run together",
       .Text = "<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>",
       .Plain = false,
       .WellFormed = false},
      {.Name = "empty", .Text = "", .Plain = false, .WellFormed = false},
  };
  // Both verdicts are checked for each row, so a change to either checker shows up in the same
  // table.
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainWellFormedXml(c.Text), c.Plain) << c.Name;
    EXPECT_EQ(!FindXmlFault(c.Text), c.WellFormed) << c.Name;
  }
}

// Long texts are read eight bytes at a time: what ends a run of plain text is seen in
// every place of a word.
TEST(PlainWellFormedXml, LongTextsJudgedInEveryPlaceOfAWord) {
  // Each fragment ends a run of plain text, or fails to, and Plain is the quick scan's verdict on
  // a text that contains it.
  struct TInner {
    const char* Text;
    bool Plain;
  };
  const TInner inners[] = {
      {"<", false},   {"&", false},       {"]]>", false}, {"\x01", false},
      {"\x7F", true}, {"\xC3\xA4", true}, {"\t", true},   {"&amp;", true},
      {"]", true},    {"\xC3", false},    {"\r\n", true}, {"&#x1;", false},
  };
  for (const TInner& inner : inners) {
    // The fragment starts after "<a>" and 0 to 15 bytes of x, so it begins at offsets 3 to 18 and
    // covers each of the eight places in a word at least twice. The 21 trailing bytes of y give a
    // full word after it.
    for (std::size_t before = 0; before < 16; ++before) {
      const std::string text =
          "<a>" + std::string(before, 'x') + inner.Text + std::string(21, 'y') + "</a>";
      EXPECT_EQ(IsPlainWellFormedXml(text), inner.Plain) << text;
    }
  }
}

TEST(PlainWellFormedXml, BuiltMessagesTakeTheQuickPath) {
  // Both compact and indented output must be plain, so indenting cannot push a built message off
  // the quick path.
  for (bool indent : {false, true}) {
    TMessageBuilder builder("Bill", "1.0", indent);
    TMessageElement item = builder.Parameters().AddList("items").AddList("item");
    // The values hold characters that markup would otherwise take, so the builder has to turn them
    // into text that the quick scan still accepts.
    item.Add("id", "# 100 <&> \"'\" ]]> ü");
    item.Add("note", "one\r\ntwo\tthree");
    std::string text = builder.Text("xyz");
    EXPECT_TRUE(IsPlainWellFormedXml(text)) << text;
    // Reindented text has to stay on the quick path as well.
    EXPECT_TRUE(IsPlainWellFormedXml(ReindentXmlText(text)));
  }
}

// A deeply nested document makes expat's tag storage grow many times the text;
// none of it may stay with the thread once the verdict is in, faulty or not.
TEST(FindXmlFault, KeepsNothingOfALargeDocument) {
  // The first small check leaves a parser in place, and its size becomes the baseline below.
  ASSERT_FALSE(FindXmlFault("<a/>"));
  const std::size_t small = HeldXmlCheckerMemory();
  EXPECT_GT(small, 0u) << "a small parser is kept for the next text";
  EXPECT_LT(small, 64u * 1024u);
  // The 200000 opening tags take exactly 600000 bytes, so the cut text ends after the last opening
  // tag and closes none. This covers a faulty verdict alongside a well-formed one.
  for (const std::string& text : {Nested(200000), Nested(200000).substr(0, 600000)}) {
    FindXmlFault(text);
    // After each large text, the held memory must drop back to the small baseline.
    EXPECT_LE(HeldXmlCheckerMemory(), small);
  }
  EXPECT_FALSE(FindXmlFault("<a>after</a>")) << "the next text still gets its verdict";
}

}  // namespace
