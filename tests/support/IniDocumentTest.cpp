// INI text as lines: what is read is written back byte for byte, each line with
// its own ending, and a carriage return before a line's end never joins a value.
#include "IniDocument.h"

#include <gtest/gtest.h>

#include "StoreKinds.h"

namespace {

struct TRoundTripCase {
  const char* Name;
  std::string Text;
};

// Parse followed by Format must reproduce each input exactly, whatever mix of LF, CR LF, lone CR,
// missing final ending or byte-order mark it has.
TEST(IniDocument, FormatGivesBackWhatWasParsed) {
  const TRoundTripCase cases[] = {
      {.Name = "empty", .Text = ""},
      {.Name = "line feeds", .Text = "[S]\nk=v\n"},
      {.Name = "carriage return and line feed", .Text = "[S]\r\nk=v\r\n"},
      {.Name = "stray CR before the last LF", .Text = "[S]\nk=v\na=b\r\n"},
      {.Name = "stray CR at the very end", .Text = "[S]\nk=v\r"},
      {.Name = "two CRs before a LF", .Text = "[S]\nk=v\r\r\n"},
      {.Name = "CR inside a line", .Text = "[S]\nk=a\rb\n"},
      {.Name = "no ending on the last line", .Text = "[S]\nk=v"},
      {.Name = "mixed endings", .Text = "; c\r\n[S]\nk=v\r\n\n\r\n"},
      {.Name = "byte-order mark", .Text = "\xEF\xBB\xBF[S]\r\nk=v"},
      {.Name = "only line ends", .Text = "\n\r\n\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(TIniDocument::Parse(c.Text).Format(), c.Text) << c.Name;
}

struct TWriteCase {
  const char* Name;
  std::string Text;
  const char* Section = "S";
  const char* Ident = "k";
  const char* Value = "new";
  std::string Expected;
};

// Only the written line's value changes. An added key goes after the section's last line, ahead of
// any blank lines, with the ending most lines use: LF wins three to one in the first such row, and
// CR LF two to one in the second. A last line lacking an ending receives the majority ending,
// while a lone CR is completed to CR LF. A new section follows a blank line.
TEST(IniDocument, AWriteKeepsEveryOtherLineAndItsEnding) {
  const TWriteCase cases[] = {
      {.Name = "a stray CR on the last line stays there",
       .Text = "[S]\nk=v\na=b\r\n",
       .Expected = "[S]\nk=new\na=b\r\n"},
      {.Name = "the changed line keeps its own CR LF",
       .Text = "[S]\nk=v\r\na=b\n",
       .Expected = "[S]\nk=new\r\na=b\n"},
      {.Name = "an added line takes the ending most lines have (LF)",
       .Text = "[S]\na=b\r\nc=d\n\n",
       .Expected = "[S]\na=b\r\nc=d\nk=new\n\n"},
      {.Name = "an added line takes the ending most lines have (CR LF)",
       .Text = "[S]\r\na=b\nc=d\r\n",
       .Expected = "[S]\r\na=b\nc=d\r\nk=new\r\n"},
      {.Name = "a last line without ending gets one before a new line",
       .Text = "[S]\r\na=b",
       .Expected = "[S]\r\na=b\r\nk=new\r\n"},
      {.Name = "a lone CR at the end becomes CR LF before a new line",
       .Text = "[S]\na=b\r",
       .Expected = "[S]\na=b\r\nk=new\n"},
      {.Name = "a new section after a last line without ending",
       .Text = "[T]\nx=1",
       .Expected = "[T]\nx=1\n\n[S]\nk=new\n"},
      {.Name = "a replaced last line keeps having no ending",
       .Text = "[S]\nk=v",
       .Expected = "[S]\nk=new"},
      {.Name = "a replaced last line keeps its lone CR",
       .Text = "[S]\nk=v\r",
       .Expected = "[S]\nk=new\r"},
      {.Name = "an empty file", .Text = "", .Expected = "[S]\nk=new\n"},
  };
  for (const auto& c : cases) {
    // A fresh document for each row, so no write carries over.
    TIniDocument document = TIniDocument::Parse(c.Text);
    document.WriteValue(c.Section, c.Ident, c.Value);
    EXPECT_EQ(document.Format(), c.Expected) << c.Name;
  }
}

TEST(IniDocument, ACarriageReturnBeforeTheLineEndIsNotPartOfTheValue) {
  // Only the CR that pairs with a LF is dropped, so "d=4\r\r\n" reads as "4\r". A CR in mid-line
  // does not break the line, so "c=3" stays inside b's value. A CR ending the text counts as a
  // line end, so e reads "5".
  const TIniDocument document = TIniDocument::Parse("[S]\na=1\r\nb=2\rc=3\nd=4\r\r\ne=5\r");
  EXPECT_EQ(document.ReadValue("S", "a"), "1");
  EXPECT_EQ(document.ReadValue("S", "b"), "2\rc=3");
  EXPECT_EQ(document.ReadValue("S", "d"), "4\r");
  EXPECT_EQ(document.ReadValue("S", "e"), "5");
}

TEST(IniDocument, ErasingASectionKeepsTheEndingsOfTheRest) {
  TIniDocument document = TIniDocument::Parse("[A]\r\nx=1\n[B]\ny=2\r\n[C]\nz=3");
  // The section name matches regardless of case. The header and its line go, while the CR LF of
  // [A] and the missing final ending of [C] stay.
  document.EraseSection("b");
  EXPECT_EQ(document.Format(), "[A]\r\nx=1\n[C]\nz=3");
}

TEST(IniFileRoundTrip, AStrayCarriageReturnSurvivesASaveOfTheFile) {
  TTempDir dir;
  const auto file = dir.Path() / "store.ini";
  WriteFileText(file, "[Form1]\nEdit1=a\nEdit2=b\r\n");
  // The file text read after each call shows that every WriteString on this back end rewrites the
  // file at once.
  TNIniFile store(std::make_unique<TIniFile>(file.string(), dir.Path()));
  EXPECT_EQ(store.ReadString("Form1", "Edit2", ""), "b");
  store.WriteString("Form1", "Edit1", "changed");
  // Edit2's CR LF outlives the rewrite of Edit1. The added Edit3 takes LF, the ending of two of
  // the three lines.
  EXPECT_EQ(FileText(file), "[Form1]\nEdit1=changed\nEdit2=b\r\n");
  store.WriteString("Form1", "Edit3", "c");
  EXPECT_EQ(FileText(file), "[Form1]\nEdit1=changed\nEdit2=b\r\nEdit3=c\n");
}

}  // namespace
