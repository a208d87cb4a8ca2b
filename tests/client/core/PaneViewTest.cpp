#include <gtest/gtest.h>

#include "PaneView.h"

namespace {

const TPaneLimits kSmall{.LineChars = 4, .TotalChars = 12};
const TPaneLimits kShortLines{.LineChars = 4, .TotalChars = 1000};

TEST(PaneView, ShortTextIsShownAsItIs) {
  const TPaneView view = MakePaneView(QStringLiteral("<a>\n<b/>\n</a>"), kSmall);
  EXPECT_FALSE(view.Cut());
  EXPECT_EQ(view.Shown, view.Full);
  EXPECT_EQ(FullTextOf(view, 4, 8), QStringLiteral("<b/>"));
}

TEST(PaneView, LongLinesAreCutAndLinesPastTheLimitLeftOut) {
  struct TCase {
    const char* Name;
    QString Full;
    TPaneLimits Limits;
    QString Shown;
    qsizetype HiddenLines;
  };
  for (const TCase& c : {
           TCase{.Name = "one long line",
          .Full = QStringLiteral("abcdefgh"),
          .Limits = kSmall,
          .Shown = QStringLiteral("abcd [\u2026 4 more characters]"),
          .HiddenLines = 0},
           TCase{.Name = "long line between short ones",
           .Full = QStringLiteral("ab\nabcdef\ncd"),
           .Limits = kShortLines,
           .Shown = QStringLiteral("ab\nabcd [\u2026 2 more characters]\ncd"),
           .HiddenLines = 0},
           TCase{.Name = "more lines than the pane takes",
           .Full = QStringLiteral("aaa\nbbb\nccc\nddd\neee"),
           .Limits = kSmall,
           .Shown = QStringLiteral("aaa\nbbb\nccc\n[\u2026 2 more lines, 7 characters]"),
           .HiddenLines = 2},
       }) {
    SCOPED_TRACE(c.Name);
    const TPaneView view = MakePaneView(c.Full, c.Limits);
    EXPECT_TRUE(view.Cut());
    EXPECT_EQ(view.Shown, c.Shown);
    EXPECT_EQ(view.HiddenLines, c.HiddenLines);
    EXPECT_EQ(view.Full, c.Full) << "the full text is kept";
    EXPECT_EQ(FullTextOf(view, 0, view.Shown.size()), c.Full) << "all of it copies whole";
  }
}

TEST(PaneView, SelectionsMapToTheFullText) {
  // "ab\nabcd [… 2 more characters]\ncd": the cut line runs from 3 to 30.
  const TPaneView view = MakePaneView(QStringLiteral("ab\nabcdef\ncd"), kShortLines);
  ASSERT_TRUE(view.Cut());
  const qsizetype marker = 7;  // just after "abcd"
  const qsizetype lastLine = view.Shown.lastIndexOf(u'\n') + 1;
  struct TCase {
    const char* Name;
    qsizetype Start;
    qsizetype End;
    QString Expected;
  };
  for (const TCase& c : {
           TCase{.Name = "inside the shown part",
          .Start = 4,
          .End = 6,
          .Expected = QStringLiteral("bc")},
           TCase{.Name = "into the marker",
           .Start = 5,
           .End = marker + 3,
           .Expected = QStringLiteral("cdef")},
           TCase{.Name = "from the marker on",
           .Start = marker + 2,
           .End = lastLine + 1,
           .Expected = QStringLiteral("ef\nc")},
           TCase{.Name = "across the cut line",
           .Start = 1,
           .End = lastLine + 2,
           .Expected = QStringLiteral("b\nabcdef\ncd")},
           TCase{.Name = "nothing", .Start = 4, .End = 4, .Expected = QString()},
       }) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FullTextOf(view, c.Start, c.End), c.Expected);
  }

  const TPaneView tail = MakePaneView(QStringLiteral("aaa\nbbb\nccc\nddd\neee"), kSmall);
  const qsizetype tailStart = tail.Shown.lastIndexOf(u'\n') + 1;
  EXPECT_EQ(FullTextOf(tail, 9, tailStart + 1), QStringLiteral("cc\nddd\neee"));
  EXPECT_EQ(FullTextOf(tail, tailStart + 2, tail.Shown.size()), QStringLiteral("ddd\neee"));
}

TEST(PaneView, BigReplyIsShownWithinTheLimits) {
  const QString oneLine(16 * 1024 * 1024, u'x');
  const TPaneView line = MakePaneView(oneLine);
  EXPECT_LE(line.Shown.size(), TPaneLimits{}.LineChars + 40);
  QString indented;
  while (indented.size() < 4 * 1024 * 1024) indented += QStringLiteral("  <item>1</item>\n");
  const TPaneView lines = MakePaneView(indented);
  EXPECT_LE(lines.Shown.size(), TPaneLimits{}.TotalChars + TPaneLimits{}.LineChars + 60);
  EXPECT_GT(lines.HiddenLines, 0);
  EXPECT_EQ(FullTextOf(lines, 0, lines.Shown.size()), indented);
}

}  // namespace
