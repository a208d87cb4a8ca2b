/*
 * Tests ScanXmlLine, which splits one line into coloured TXmlSpan parts and carries a
 * TXmlScanState from line to line. Render writes each span's text behind a one-letter tag for its
 * part, so a whole line's result reads as one string. Multi-line cases scan their lines in order
 * with one shared state. A second test checks that spans rise, do not overlap and stay inside the
 * line.
 */
#include <gtest/gtest.h>

#include <QString>

#include "XmlScan.h"

namespace {

using enum TXmlPart;

// The line with each span's part written before its text, e.g. "M<|E a|M>".
std::string Render(QStringView line, const std::vector<TXmlSpan>& spans) {
  // kTags is indexed by the TXmlPart value, so its order must match the enum's order.
  std::string out;
  for (const TXmlSpan& span : spans) {
    static const char* const kTags[] = {"M", "E", "A", "V", "T", "C"};
    if (!out.empty()) out += "|";
    out += kTags[static_cast<int>(span.Part)];
    out += line.mid(span.Start, span.Length).toString().toStdString();
  }
  return out;
}

TEST(XmlScan, LinesSplitIntoTheirParts) {
  struct TCase {
    const char* Name;
    // One state is carried across the lines, so each Expected entry depends on the lines before
    // it.
    std::vector<QString> Lines;  // scanned one after the other, the state carried on
    std::vector<std::string> Expected;
  };
  for (const TCase& c : {
           TCase{.Name = "element with text",
          .Lines = {QStringLiteral("<name>Bill</name>")},
          .Expected = {"M<|Ename|M>|TBill|M</|Ename|M>"}},
           TCase{.Name = "attributes in both quotes",
           .Lines = {QStringLiteral("<a x=\"1\" y='2'/>")},
           .Expected = {"M<|Ea|Ax|M=|V\"1\"|Ay|M=|V'2'|M/>"}},
           TCase{.Name = "declaration",
           .Lines = {QStringLiteral("<?xml version=\"1.0\"?>")},
           .Expected = {"M<?xml version=\"1.0\"?>"}},
           TCase{.Name = "comment over two lines",
           .Lines = {QStringLiteral("<a><!-- one"), QStringLiteral("two --><b/>")},
           .Expected = {"M<|Ea|M>|C<!-- one", "Ctwo -->|M<|Eb|M/>"}},
           TCase{.Name = "tag and value over two lines",
           .Lines = {QStringLiteral("<a x=\"1"), QStringLiteral("2\" >t")},
           .Expected = {"M<|Ea|Ax|M=|V\"1", "V2\"|M>|Tt"}},
           TCase{.Name = "CDATA keeps markup as text",
           .Lines = {QStringLiteral("<![CDATA[<x>]]>")},
           .Expected = {"M<![CDATA[|T<x>]]>"}},
           TCase{.Name = "no XML at all",
           .Lines = {QStringLiteral("hello < world")},
           .Expected = {"Thello |M<|Aworld"}},
       }) {
    SCOPED_TRACE(c.Name);
    TXmlScanState state = TXmlScanState::Text;
    for (std::size_t i = 0; i < c.Lines.size(); ++i) {
      EXPECT_EQ(Render(c.Lines[i], ScanXmlLine(c.Lines[i], state)), c.Expected[i]) << i;
    }
  }
}

TEST(XmlScan, SpansCoverTheLineWithoutOverlap) {
  const QString line = QStringLiteral("  <package a=\"b\"><x>1 &amp; 2</x><!-- c --></package>  ");
  TXmlScanState state = TXmlScanState::Text;
  qsizetype covered = 0;
  qsizetype at = 0;
  for (const TXmlSpan& span : ScanXmlLine(line, state)) {
    // Each span must start at or after the end of the one before, so spans never overlap.
    EXPECT_GE(span.Start, at);
    at = span.Start + span.Length;
    covered += span.Length;
  }
  EXPECT_LE(at, line.size());
  // The line has one uncovered character, the blank between "package" and "a"; every other
  // character is in some span.
  EXPECT_EQ(covered, line.size() - 1) << "only the blank inside the first tag is left uncoloured";
  EXPECT_EQ(state, TXmlScanState::Text);
}

}  // namespace
