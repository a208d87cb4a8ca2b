#pragma once

#include <QString>
#include <QStringView>
#include <vector>

#include "XmlScan.h"

// Where the colouring of a text can start over: the scan state at a position.
struct TScanPoint {
  qsizetype Position = 0;
  TXmlScanState State = TXmlScanState::Text;
};

// A text (LF line breaks) made ready for a pane that lays out only what is in
// sight: where each line starts, how wide the widest is, and where colouring can
// start. Made on a worker thread, so showing it costs the window nothing.
struct TPaneView {
  QString Text;
  std::vector<qsizetype> LineStarts{0};
  qsizetype WidestLineCells = 0;
  // Every line start, and inside long lines a point every few thousand characters.
  std::vector<TScanPoint> ScanPoints{TScanPoint{}};
  // Characters of the reply past the end of Text; 0 when the text is shown whole.
  qsizetype LeftOutChars = 0;

  qsizetype LineCount() const { return static_cast<qsizetype>(LineStarts.size()); }
  qsizetype LineStart(qsizetype line) const { return LineStarts[static_cast<std::size_t>(line)]; }
  // Where the line's break stands (or the text's end).
  qsizetype LineEnd(qsizetype line) const;
  QStringView Line(qsizetype line) const;
  // The line that holds position (a line break belongs to the line it ends).
  qsizetype LineOf(qsizetype position) const;
  // The last scan point at or before position.
  TScanPoint ScanPointBefore(qsizetype position) const;
};

// More than this many characters are not shown: the pane keeps the text twice as
// big in memory, and no reply that fits the frame limit comes near it.
inline constexpr qsizetype kPaneLimitChars = qsizetype(32) * 1024 * 1024;
// Lines up to this length have their tabs laid out; in longer ones a tab is one
// cell, so that a column is found without reading the line from its start.
inline constexpr qsizetype kTabbedLineChars = 64 * 1024;
inline constexpr qsizetype kTabCells = 8;

TPaneView MakePaneView(QString text, qsizetype limitChars = kPaneLimitChars);

// The cell (fixed-width column) where the character at index of line starts, and
// the index of the character that covers cell.
qsizetype CellOf(QStringView line, qsizetype index);
qsizetype IndexAtCell(QStringView line, qsizetype cell);

// The note for the status line when the view leaves part of the reply out, else empty.
QString LeftOutNote(const TPaneView& view);

// The next match of needle (letter case ignored) at or after from, going round to
// the top once; -1 when there is none.
qsizetype FindInView(const TPaneView& view, const QString& needle, qsizetype from);
