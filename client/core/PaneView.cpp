#include "PaneView.h"

#include <algorithm>

namespace {

QString LineMarker(qsizetype hidden) {
  return QStringLiteral(" [\u2026 %1 more characters]").arg(hidden);
}

QString TailMarker(qsizetype lines, qsizetype chars) {
  return QStringLiteral("[\u2026 %1 more lines, %2 characters]").arg(lines).arg(chars);
}

}  // namespace

TPaneView MakePaneView(QString full, TPaneLimits limits) {
  TPaneView view;
  view.Full = std::move(full);
  const QString& text = view.Full;
  bool cut = false;
  qsizetype start = 0;
  for (;;) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    if (view.Shown.size() >= limits.TotalChars) {
      view.HiddenLines = QStringView(text).mid(start).count(u'\n') + 1;
      view.Shown += TailMarker(view.HiddenLines, text.size() - start);
      cut = true;
      break;
    }
    TPaneLine line{.FullStart = start, .FullLength = end - start, .ShownStart = view.Shown.size()};
    line.ShownLength = std::min(line.FullLength, limits.LineChars);
    view.Shown += QStringView(text).mid(start, line.ShownLength);
    if (line.ShownLength < line.FullLength) {
      view.Shown += LineMarker(line.FullLength - line.ShownLength);
      cut = true;
    }
    line.ShownEnd = view.Shown.size();
    view.Lines.push_back(line);
    if (end == text.size()) break;
    view.Shown += u'\n';
    start = end + 1;
  }
  if (!cut) {
    view.Lines.clear();
    view.Shown = view.Full;
  }
  return view;
}

namespace {

qsizetype FullOffsetOf(const TPaneView& view, qsizetype shown, bool isEnd) {
  if (!view.Cut()) return std::clamp<qsizetype>(shown, 0, view.Full.size());
  const auto after = std::upper_bound(
      view.Lines.begin(), view.Lines.end(), shown,
      [](qsizetype position, const TPaneLine& line) { return position < line.ShownStart; });
  if (after == view.Lines.begin()) return 0;
  const TPaneLine& line = *(after - 1);
  const qsizetype lineEnd = line.FullStart + line.FullLength;
  if (shown <= line.ShownStart + line.ShownLength)
    return line.FullStart + (shown - line.ShownStart);
  if (shown <= line.ShownEnd) return isEnd ? lineEnd : line.FullStart + line.ShownLength;
  // Past the line's break: the tail marker of the lines left out.
  if (&line == &view.Lines.back() && shown > line.ShownEnd + 1)
    return isEnd ? view.Full.size() : std::min(lineEnd + 1, view.Full.size());
  return std::min(lineEnd + (shown - line.ShownEnd), view.Full.size());
}

}  // namespace

QString FullTextOf(const TPaneView& view, qsizetype shownStart, qsizetype shownEnd) {
  const qsizetype from = FullOffsetOf(view, shownStart, false);
  const qsizetype to = FullOffsetOf(view, shownEnd, true);
  return to > from ? view.Full.mid(from, to - from) : QString();
}
