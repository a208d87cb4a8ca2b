#pragma once

#include <QString>
#include <vector>

// How much of a text a pane takes at once: laying out a line costs time in its
// length, and filling the pane in the number of characters.
struct TPaneLimits {
  qsizetype LineChars = 2000;
  qsizetype TotalChars = 256 * 1024;
};

// One line of the full text as the pane shows it.
struct TPaneLine {
  qsizetype FullStart = 0;
  qsizetype FullLength = 0;
  qsizetype ShownStart = 0;
  qsizetype ShownLength = 0;  // less than FullLength: the rest is replaced by a marker
  qsizetype ShownEnd = 0;     // after the marker, where the line's break stands
};

// A text (LF line breaks) and what a pane shows of it: the same text, or one with
// long lines cut and the lines past the limit left out, each marked.
struct TPaneView {
  QString Full;
  QString Shown;
  std::vector<TPaneLine> Lines;  // only when Shown is cut
  qsizetype HiddenLines = 0;
  bool Cut() const { return !Lines.empty(); }
};

TPaneView MakePaneView(QString full, TPaneLimits limits = {});

// The part of the full text behind the shown characters [shownStart, shownEnd): a
// selection that reaches into a marker takes what the marker stands for.
QString FullTextOf(const TPaneView& view, qsizetype shownStart, qsizetype shownEnd);
