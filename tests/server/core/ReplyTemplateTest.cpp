#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "ErrorMessage.h"
#include "ProtocolError.h"
#include "ReplyTemplate.h"
#include "ServerTabs.h"
#include "WellFormedXml.h"

namespace {

// A mistake in a reply file is placed as an editor shows the file: a lone CR breaks a
// line there, as it does for the XML reader and in the envelope's errors, and columns
// count characters.
TEST(ReplyTemplate, MistakesArePlacedAsTheFileIsWritten) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Expected;  // the start of the error
  };
  const std::vector<TCase> cases = {
      {.Name = "placeholder after a lone CR",
       .Text = "<p>\r  {{nwo}}</p>",
       .Expected = "r.xml:2:3: {{nwo}} is no placeholder"},
      {.Name = "placeholder after CR LF and characters of several bytes",
       .Text = "<p>\r\n\xC3\xA4\xE2\x82\xAC{{now+x}}</p>",
       .Expected = "r.xml:2:3: {{now+x}}: give the seconds"},
      {.Name = "ill-formed after lone CRs",
       .Text = "<p>\r<q>\r</p>",
       .Expected = "r.xml:3:3: the reply is not well-formed XML"},
  };
  for (const TCase& c : cases) {
    const std::string error =
        ErrorMessageOf<ERulesError>([&] { TReplyTemplate compiled(c.Text, "r.xml"); });
    EXPECT_EQ(error.substr(0, c.Expected.size()), c.Expected) << c.Name << ": " << error;
  }
}

// Fill parses its text only where a placeholder could make it ill-formed. Filled with
// the values most likely to break XML, a reply it does not parse is well-formed, and
// one it parses is well-formed or refused.
TEST(ReplyTemplate, ParsesTheFilledTextOnlyWhereAPlaceholderCouldBreakIt) {
  struct TCase {
    const char* Name;
    std::string Text;
    bool Checks;
  };
  const std::vector<TCase> cases = {
      {.Name = "no placeholder", .Text = "<p>]]&gt;</p>", .Checks = false},
      {.Name = "texts in elements",
       .Text = "<?xml version=\"1.0\"?>\n<p>{{/package/a}}<q>]{{/package/b}}{{seq}}</q>"
               "{{now}} {{random:3}}<r>{{tab:Edit17}}</r>-</p>",
       .Checks = false},
      {.Name = "placeholder after ]]", .Text = "<p>]]{{/package/a}}</p>", .Checks = false},
      {.Name = "attribute value", .Text = "<p a=\"{{seq}}\"/>", .Checks = true},
      {.Name = "comment", .Text = "<p><!-- {{/package/a}} --></p>", .Checks = true},
      {.Name = "CDATA section", .Text = "<p><![CDATA[{{/package/a}}]]></p>", .Checks = true},
      {.Name = "processing instruction", .Text = "<p><?pi {{seq}}?></p>", .Checks = true},
      {.Name = "before the root", .Text = "{{seq}}<p/>", .Checks = true},
      {.Name = "after the root", .Text = "<p/>{{/package/a}}", .Checks = true},
      {.Name = "in a name", .Text = "<p{{seq}}/>", .Checks = true},
      {.Name = "followed by >", .Text = "<p>{{/package/a}}></p>", .Checks = true},
      {.Name = "followed by ]>", .Text = "<p>{{/package/a}}]></p>", .Checks = true},
      {.Name = "two followed by >", .Text = "<p>{{/package/a}}{{/package/b}}></p>", .Checks = true},
  };
  pugi::xml_document request;
  ASSERT_TRUE(request.load_string(
      "<package><a>]]</a><b>-- ]]&gt; &amp; &lt;x/&gt; \"' &#xD;</b></package>"));
  TControlValues values = ServerTabDefaults();
  values.Texts["Edit17"] = "]]><!-- & \"";
  TServerTabs tabs(std::make_shared<const TControlValues>(values));
  for (const TCase& c : cases) {
    const TReplyTemplate compiled(c.Text, "r.xml");
    EXPECT_EQ(compiled.ChecksFill(), c.Checks) << c.Name;
    std::string filled;
    try {
      filled = compiled.Fill({.Request = &request, .Seq = 12, .Tabs = &tabs});
    } catch (const EProtocolError&) {
      EXPECT_TRUE(c.Checks) << c.Name << ": refused without a parse";
      continue;
    }
    EXPECT_FALSE(FindXmlFault(filled)) << c.Name << ": " << filled;
  }
}

// A value XML cannot carry is still refused where the template alone would not be.
TEST(ReplyTemplate, ValueXmlCannotCarryIsRefused) {
  TControlValues values = ServerTabDefaults();
  values.Texts["Edit17"] = "a\x01b";
  TServerTabs tabs(std::make_shared<const TControlValues>(values));
  const TReplyTemplate compiled("<p>{{tab:Edit17}}</p>", "r.xml");
  ASSERT_FALSE(compiled.ChecksFill());
  EXPECT_THROW(compiled.Fill({.Tabs = &tabs}), EProtocolError);
}

}  // namespace
