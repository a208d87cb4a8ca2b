/*
 * Checks how MakePaneView turns reply text into a TPaneView: line starts, cell widths with tabs
 * laid out to stops, XML scan points along the text, a cut at a character limit, and case-blind
 * search that goes round. Each test builds a view from a literal text and compares its fields or
 * free-function results with numbers worked out by hand. CellOf and IndexAtCell are checked as
 * inverses of each other. ScanPoints are rebuilt by rescanning with ScanXmlLine from the top, so
 * the scanner and the view must agree on line splits.
 */
#include <gtest/gtest.h>

#include "PaneView.h"

namespace {

TEST(PaneView, LinesAreIndexedAndMeasuredInCells) {
  struct TCase {
    const char* Name;
    QString Text;
    std::vector<qsizetype> LineStarts;
    qsizetype WidestLineCells;
  };
  for (const TCase& c : {
           // Even empty text has one line, starting at 0 and zero cells wide.
           TCase{.Name = "empty", .Text = QString(), .LineStarts = {0}, .WidestLineCells = 0},
           TCase{.Name = "one line",
           .Text = QStringLiteral("<a>x</a>"),
           .LineStarts = {0},
           .WidestLineCells = 8},
           TCase{.Name = "indented, break at the end",
           .Text = QStringLiteral("<a>\n  <b/>\n</a>\n"),
           .LineStarts = {0, 4, 11, 16},
           .WidestLineCells = 6},
           TCase{.Name = "tabs lay out to the next stop",
           .Text = QStringLiteral("\t<b/>\nab\tc"),
           .LineStarts = {0, 6},
           .WidestLineCells = 12},
       }) {
    SCOPED_TRACE(c.Name);
    const TPaneView view = MakePaneView(c.Text);
    EXPECT_EQ(view.Text, c.Text);
    EXPECT_EQ(view.LineStarts, c.LineStarts);
    EXPECT_EQ(view.WidestLineCells, c.WidestLineCells);
    EXPECT_EQ(view.LeftOutChars, 0);
    QString joined;
    for (qsizetype line = 0; line < view.LineCount(); ++line) {
      if (line > 0) joined += u'\n';
      joined += view.Line(line);
      // The loop runs through LineEnd inclusive, so the position of a line's break, or the end of
      // the text, must still map to that line.
      for (qsizetype at = view.LineStart(line); at <= view.LineEnd(line); ++at)
        EXPECT_EQ(view.LineOf(at), line) << at;
    }
    // Joining the lines with '\n' gives back the text only if Line leaves the break out.
    EXPECT_EQ(joined, c.Text) << "the lines make up the text";
  }
}

TEST(PaneView, CellsAndIndexesMapBothWays) {
  // Stops fall every 8 cells here: the tab at index 1 fills cells 1 to 7, and the end of the text,
  // index 7, sits at cell 25.
  const QString tabbed = QStringLiteral("a\tbc\t\td");
  // a:0, tab:1-7, b:8, c:9, tab:10-15, tab:16-23, d:24
  const qsizetype cells[] = {0, 1, 8, 9, 10, 16, 24, 25};
  // The index runs up to size() inclusive, so the end of the text maps both ways as well.
  for (qsizetype index = 0; index <= tabbed.size(); ++index) {
    EXPECT_EQ(CellOf(tabbed, index), cells[index]) << index;
    EXPECT_EQ(IndexAtCell(tabbed, cells[index]), index) << index;
  }
  // Cell 5 lies within the tab's cells 1 to 7, so it maps back to the tab's index 1.
  EXPECT_EQ(IndexAtCell(tabbed, 5), 1) << "a cell inside a tab belongs to the tab";
  // Cells past the end clamp to the text's size, and negative cells clamp to 0.
  EXPECT_EQ(IndexAtCell(tabbed, 99), tabbed.size());
  EXPECT_EQ(IndexAtCell(tabbed, -3), 0);

  // In a line too long to read from its start a tab is one cell.
  QString longLine(kTabbedLineChars + 10, u'x');
  // With the line over kTabbedLineChars, the tab at index 3 counts as one cell, so index 100 and
  // cell 100 map straight onto each other.
  longLine[3] = u'\t';
  EXPECT_EQ(CellOf(longLine, 100), 100);
  EXPECT_EQ(IndexAtCell(longLine, 100), 100);
}

// Colouring from any scan point gives the state that a scan from the text's start
// reaches there, so a pane can colour the middle of a long line on its own.
TEST(PaneView, ScanPointsHoldTheStateOfTheScanBeforeThem) {
  // The first line leaves a comment open, and a long line of over 200 KiB follows. The last line
  // opens a single-quoted value that runs on past its break.
  QString text = QStringLiteral("<!-- a\ncomment --><r>\n");
  while (text.size() < 200 * 1024) text += QStringLiteral("<item a=\"1\">text</item><!-- c -->");
  text += QStringLiteral("\n<x a='\nb'/></r>");
  const TPaneView view = MakePaneView(text);
  // Over 200 KiB with gaps of at most 4096 + 256 characters needs far more than 40 points.
  ASSERT_GT(view.ScanPoints.size(), 40u) << "the long line has points of its own";
  for (std::size_t i = 0; i < view.ScanPoints.size(); ++i) {
    const TScanPoint& point = view.ScanPoints[i];
    if (i > 0) {
      EXPECT_GT(point.Position, view.ScanPoints[i - 1].Position);
      // Points must rise strictly and lie no more than 4096 + 256 characters apart, which bounds
      // how much a pane rescans.
      EXPECT_LE(point.Position - view.ScanPoints[i - 1].Position, 4096 + 256);
    }
    // The same scan, line by line up to the point.
    TXmlScanState state = TXmlScanState::Text;
    const qsizetype line = view.LineOf(point.Position);
    // A fresh scan from the Text state over every whole line before the point, then the part of
    // the point's own line up to it.
    for (qsizetype before = 0; before < line; ++before) ScanXmlLine(view.Line(before), state);
    ScanXmlLine(
        QStringView(view.Text).mid(view.LineStart(line), point.Position - view.LineStart(line)),
        state);
    EXPECT_EQ(point.State, state) << "point " << i << " at " << point.Position;
    // Asking just past a point must find that very point, so ScanPointBefore returns the last
    // point at or before the position.
    const TScanPoint found = view.ScanPointBefore(point.Position + 1);
    EXPECT_EQ(found.Position, point.Position);
  }
  EXPECT_EQ(view.ScanPointBefore(view.LineStart(1)).State, TXmlScanState::Comment)
      << "the second line starts inside the comment";
  EXPECT_EQ(view.ScanPoints.back().State, TXmlScanState::SingleQuoted)
      << "the last line starts inside a quoted value";
}

TEST(PaneView, OnlyTextOverTheLimitIsShortenedAndSaysSo) {
  // A text of exactly 12 characters under a limit of 12 is kept whole, and the note is empty.
  const TPaneView whole = MakePaneView(QStringLiteral("<a>12345</a>"), 12);
  EXPECT_EQ(whole.LeftOutChars, 0);
  EXPECT_EQ(LeftOutNote(whole), QString());

  // Of 17 characters, the first 12 are kept, which is the first line, and 5 are left out.
  const TPaneView cut = MakePaneView(QStringLiteral("<a>12345</a>\n<b/>"), 12);
  EXPECT_EQ(cut.Text, QStringLiteral("<a>12345</a>"));
  EXPECT_EQ(cut.LeftOutChars, 5);
  EXPECT_EQ(LeftOutNote(cut),
            QStringLiteral("; the reply pane shows it shortened: the first 12 of 17 characters"));

  // A cut never splits a character outside the basic plane.
  const TPaneView pair = MakePaneView(QStringLiteral("ab\U0001F600c"), 3);
  EXPECT_EQ(pair.Text, QStringLiteral("ab"));
  EXPECT_EQ(pair.LeftOutChars, 3);

  EXPECT_GE(kPaneLimitChars, 16 * 1024 * 1024) << "a reply of the frame limit shows whole";
}

// Indexes: "<Id>" fills 0 to 3, "</id>" 5 to 9, the break is 10 and the second "<id>" starts at
// 11.
TEST(PaneView, FindIgnoresLetterCaseAndGoesRound) {
  const TPaneView view = MakePaneView(QStringLiteral("<Id>1</id>\n<id>2</ID>"));
  struct TCase {
    const char* Name;
    QString Needle;
    qsizetype From;
    qsizetype Found;
  };
  for (const TCase& c : {
           // From 3 the first "id" in any case is inside "</id>", at 7. "<id>5" is only at 0, so a
           // search from 5 goes round to it.
           TCase{.Name = "first", .Needle = QStringLiteral("id"), .From = 0, .Found = 1},
           TCase{.Name = "next", .Needle = QStringLiteral("ID"), .From = 3, .Found = 7},
           TCase{.Name = "on the next line",
           .Needle = QStringLiteral("<id>"),
           .From = 1,
           .Found = 11},
           TCase{.Name = "round to the top",
           .Needle = QStringLiteral("<id>1"),
           .From = 5,
           .Found = 0},
           TCase{.Name = "none", .Needle = QStringLiteral("x"), .From = 4, .Found = -1},
           TCase{.Name = "empty", .Needle = QString(), .From = 0, .Found = -1},
       }) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FindInView(view, c.Needle, c.From), c.Found);
  }
}

}  // namespace
