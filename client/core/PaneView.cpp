/*
 * Builds and queries a reply text prepared for the pane. MakePaneView caps the text, records each
 * line's start and the widest line in cells, and runs the XML scanner over the whole text. It
 * saves the scanner's state at every line start and at stepped points inside long lines, so
 * colouring can resume anywhere. The lookups binary-search those sorted arrays. CellOf and
 * IndexAtCell map between characters and columns with tabs expanded.
 */
#include "PaneView.h"

#include <algorithm>

namespace {

// How far apart the scan points of a long line are, and how much further a point
// may move to stand at a tag's start, where it splits no name or value.
constexpr qsizetype kScanStep = 4096;
constexpr qsizetype kScanSlack = 256;

}  // namespace

qsizetype TPaneView::LineEnd(qsizetype line) const {
  // The last line ends at the text's end; every other line ends one before the next start, at its
  // LF.
  return line + 1 < LineCount() ? LineStart(line + 1) - 1 : Text.size();
}

QStringView TPaneView::Line(qsizetype line) const {
  const qsizetype start = LineStart(line);
  return QStringView(Text).mid(start, LineEnd(line) - start);
}

qsizetype TPaneView::LineOf(qsizetype position) const {
  const auto after = std::upper_bound(LineStarts.begin(), LineStarts.end(), position);
  return std::max<qsizetype>(0, (after - LineStarts.begin()) - 1);
}

TScanPoint TPaneView::ScanPointBefore(qsizetype position) const {
  const auto after =
      std::upper_bound(ScanPoints.begin(), ScanPoints.end(), position,
                       [](qsizetype at, const TScanPoint& point) { return at < point.Position; });
  return after == ScanPoints.begin() ? TScanPoint{} : *(after - 1);
}

TPaneView MakePaneView(QString text, qsizetype limitChars) {
  TPaneView view;
  if (text.size() > limitChars) {
    qsizetype keep = limitChars;
    // The cut steps back over a high surrogate so that a pair is never split. With a limit of 10
    // and a high surrogate at index 9, 9 characters are kept and LeftOutChars counts the rest.
    if (keep > 0 && text[keep - 1].isHighSurrogate()) --keep;
    view.LeftOutChars = text.size() - keep;
    text.truncate(keep);
  }
  view.Text = std::move(text);
  view.LineStarts.clear();
  view.ScanPoints.clear();
  const QStringView all(view.Text);
  TXmlScanState state = TXmlScanState::Text;
  qsizetype start = 0;
  for (;;) {
    const qsizetype found = all.indexOf(u'\n', start);
    const qsizetype end = found < 0 ? all.size() : found;
    view.LineStarts.push_back(start);
    const QStringView line = all.mid(start, end - start);
    view.WidestLineCells = std::max(view.WidestLineCells, CellOf(line, line.size()));
    qsizetype at = start;
    view.ScanPoints.push_back({at, state});
    // With no '<' nearby, a 10000-character line gets points at start+4096 and start+8192. A '<'
    // within kScanSlack moves the point onto it.
    while (end - at > kScanStep) {
      qsizetype next = at + kScanStep;
      const qsizetype tag = all.mid(next, std::min(kScanSlack, end - next)).indexOf(u'<');
      if (tag >= 0) next += tag;
      ScanXmlLine(all.mid(at, next - at), state);
      at = next;
      view.ScanPoints.push_back({at, state});
    }
    // The rest of the line is scanned so that the state carries over to the next line's point.
    ScanXmlLine(all.mid(at, end - at), state);
    // The loop stops only when no LF remains, so a text ending in LF still gets a final empty
    // line.
    if (found < 0) break;
    start = found + 1;
  }
  return view;
}

qsizetype CellOf(QStringView line, qsizetype index) {
  index = std::clamp<qsizetype>(index, 0, line.size());
  // Past kTabbedLineChars a tab is one cell, so the cell equals the index.
  if (line.size() > kTabbedLineChars) return index;
  qsizetype cell = 0;
  for (qsizetype i = 0; i < index; ++i)
    cell = line[i] == u'\t' ? (cell / kTabCells + 1) * kTabCells : cell + 1;
  return cell;
}

qsizetype IndexAtCell(QStringView line, qsizetype cell) {
  if (cell <= 0) return 0;
  if (line.size() > kTabbedLineChars) return std::min(cell, line.size());
  qsizetype at = 0;
  for (qsizetype i = 0; i < line.size(); ++i) {
    at = line[i] == u'\t' ? (at / kTabCells + 1) * kTabCells : at + 1;
    // The answer is the character whose span passes cell, so a cell inside a tab's span gives the
    // tab; a cell past the end gives the line's size.
    if (at > cell) return i;
  }
  return line.size();
}

QString LeftOutNote(const TPaneView& view) {
  if (view.LeftOutChars == 0) return QString();
  return QStringLiteral("; the reply pane shows it shortened: the first %1 of %2 characters")
      .arg(view.Text.size())
      .arg(view.Text.size() + view.LeftOutChars);
}

qsizetype FindInView(const TPaneView& view, const QString& needle, qsizetype from) {
  if (needle.isEmpty()) return -1;
  const qsizetype found = view.Text.indexOf(needle, from, Qt::CaseInsensitive);
  // A search from a non-zero start that finds nothing tries once more from the top; a search from
  // 0 has nowhere to wrap.
  if (found >= 0 || from == 0) return found;
  return view.Text.indexOf(needle, 0, Qt::CaseInsensitive);
}
