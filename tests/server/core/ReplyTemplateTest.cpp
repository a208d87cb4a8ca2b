#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ErrorMessage.h"
#include "ReplyTemplate.h"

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

}  // namespace
