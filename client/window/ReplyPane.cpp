/*
 * A read-only scroll area that paints a text view itself, line by line and only what is in sight,
 * with XML colouring and a selection given by an anchor and a cursor. Vertical scrolling counts
 * lines and horizontal scrolling counts pixels, and positions map to cells as wide as 'M', with
 * tabs taken to tab stops. Mouse and key handlers move the selection or the scroll bars. An
 * accessible interface, installed once, tells screen readers the text and the selection.
 */
#include "ReplyPane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMargin = 4;

bool IsWordChar(QChar ch) {
  // Words for double-click take in _, -, . and :, so a name such as ns:item-id.2 is selected
  // whole.
  return ch.isLetterOrNumber() || ch == u'_' || ch == u'-' || ch == u'.' || ch == u':';
}

// Cells of one line from its start; walks on from the last answer, since a line is
// painted from left to right.
class TCellWalker {
 public:
  explicit TCellWalker(QStringView line)
      : fLine(line), fTabbed(line.size() <= kTabbedLineChars && line.contains(u'\t')) {}

  qsizetype CellOf(qsizetype index) {
    if (!fTabbed) return index;
    // An earlier index restarts from the line's start; forward calls carry on, so painting a line
    // left to right walks it once.
    if (index < fIndex) fIndex = fCell = 0;
    for (; fIndex < index; ++fIndex)
      fCell = fLine[fIndex] == u'\t' ? (fCell / kTabCells + 1) * kTabCells : fCell + 1;
    return fCell;
  }

 private:
  QStringView fLine;
  bool fTabbed;
  qsizetype fIndex = 0;
  qsizetype fCell = 0;
};

// What a screen reader learns of the pane: a read-only multi-line text with its
// selection, as the text widget it stands in for tells.
class TReplyPaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TReplyPaneAccessible(TReplyPane* pane)
      : QAccessibleWidget(pane, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Pane()->Text();
    return QAccessibleWidget::text(kind);
  }

  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    // Only selection 0 exists; any other index, or no selection, leaves 0 to 0.
    if (index != 0 || !Pane()->HasSelection()) return;
    *start = Offset(Pane()->SelectionStart());
    *end = Offset(Pane()->SelectionEnd());
  }
  int selectionCount() const override { return Pane()->HasSelection() ? 1 : 0; }
  void addSelection(int start, int end) override { Pane()->Select(start, end); }
  void removeSelection(int) override { Pane()->Select(0, 0); }
  void setSelection(int, int start, int end) override { Pane()->Select(start, end); }
  int cursorPosition() const override { return Offset(Pane()->SelectionEnd()); }
  void setCursorPosition(int position) override { Pane()->Select(position, position); }
  QString text(int start, int end) const override {
    // A reversed range gives an empty string rather than a negative length.
    return Pane()->Text().mid(start, std::max(0, end - start));
  }
  int characterCount() const override { return Offset(Pane()->Text().size()); }
  QRect characterRect(int offset) const override {
    const QRect rect = Pane()->CharacterRect(offset);
    // CharacterRect is in viewport coordinates; the interface wants screen coordinates.
    return QRect(Pane()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return Offset(Pane()->PositionAt(Pane()->viewport()->mapFromGlobal(point)));
  }
  void scrollToSubstring(int start, int end) override { Pane()->Select(start, end); }
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return QString();
  }

 private:
  TReplyPane* Pane() const { return static_cast<TReplyPane*>(widget()); }
  static int Offset(qsizetype position) {
    // Offsets beyond int are clamped to INT_MAX, since the interface counts in int.
    return static_cast<int>(std::min<qsizetype>(position, std::numeric_limits<int>::max()));
  }
};

QAccessibleInterface* MakeReplyPaneAccessible(const QString& className, QObject* object) {
  // Answers only for objects Qt names TReplyPane; null leaves other widgets to other factories.
  if (className == QLatin1String("TReplyPane") && object != nullptr && object->isWidgetType())
    return new TReplyPaneAccessible(static_cast<TReplyPane*>(object));
  return nullptr;
}

}  // namespace

TReplyPane::TReplyPane(QWidget* parent) : QAbstractScrollArea(parent) {
  // The static local's initialiser installs the factory once, when the first pane is made.
  static const bool installed = [] {
    QAccessible::installFactory(MakeReplyPaneAccessible);
    return true;
  }();
  Q_UNUSED(installed);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  // Text spans take the palette's text colour instead, in PaintLine; these are the other parts.
  fColours[static_cast<int>(TXmlPart::Markup)] = QColor(0x80, 0x80, 0x80);
  fColours[static_cast<int>(TXmlPart::ElementName)] = QColor(0x00, 0x33, 0x99);
  fColours[static_cast<int>(TXmlPart::AttributeName)] = QColor(0x99, 0x33, 0x00);
  fColours[static_cast<int>(TXmlPart::AttributeValue)] = QColor(0x00, 0x80, 0x00);
  fColours[static_cast<int>(TXmlPart::Comment)] = QColor(0x70, 0x70, 0x70);
  UpdateScrollBars();
}

void TReplyPane::ShowView(TPaneView view) {
  fView = std::move(view);
  // A new view drops the old selection and scroll position, which would point into other text.
  fAnchor = fCursor = 0;
  fSelecting = false;
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  UpdateScrollBars();
  viewport()->update();
  NotifyText();
}

void TReplyPane::Clear() {
  ShowView(TPaneView{});
}

void TReplyPane::SetPlaceholderText(const QString& text) {
  fPlaceholder = text;
  viewport()->update();
}

QString TReplyPane::SelectedText() const {
  return fView.Text.mid(SelectionStart(), SelectionEnd() - SelectionStart());
}

void TReplyPane::Select(qsizetype start, qsizetype end) {
  // Both ends are clamped to the text; start may lie after end, as after a backward drag.
  fAnchor = std::clamp<qsizetype>(start, 0, fView.Text.size());
  fCursor = std::clamp<qsizetype>(end, 0, fView.Text.size());
  EnsureVisible(fCursor);
  viewport()->update();
  NotifySelection();
}

void TReplyPane::SelectAll() {
  fAnchor = 0;
  fCursor = fView.Text.size();
  viewport()->update();
  NotifySelection();
}

void TReplyPane::NotifyText() {
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(this, QAccessible::TextUpdated);
  QAccessible::updateAccessibility(&event);
}

void TReplyPane::NotifySelection() {
  if (!QAccessible::isActive()) return;
  QAccessibleTextSelectionEvent event(this, static_cast<int>(SelectionStart()),
                                      static_cast<int>(SelectionEnd()));
  QAccessible::updateAccessibility(&event);
}

QRect TReplyPane::CharacterRect(qsizetype position) const {
  // Out-of-range positions clamp to the text's ends; y counts from the first visible line, so
  // lines above it give a negative y.
  position = std::clamp<qsizetype>(position, 0, fView.Text.size());
  const qsizetype line = fView.LineOf(position);
  const qsizetype cell = CellOf(fView.Line(line), position - fView.LineStart(line));
  const qreal x = kMargin - horizontalScrollBar()->value() + static_cast<qreal>(cell) * CellWidth();
  const int y = kMargin + static_cast<int>(line - FirstVisibleLine()) * LineHeight();
  return QRect(static_cast<int>(x), y, static_cast<int>(std::ceil(CellWidth())), LineHeight());
}

void TReplyPane::Copy() const {
  if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

bool TReplyPane::FindNext(const QString& needle) {
  const qsizetype found = FindInView(fView, needle, SelectionEnd());
  if (found < 0) return false;
  Select(found, found + needle.size());
  return true;
}

qsizetype TReplyPane::FirstVisibleLine() const {
  return verticalScrollBar()->value();
}

qreal TReplyPane::CellWidth() const {
  // Every cell has the advance of 'M'; it is at least 1 because positions are divided by it.
  return std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(u'M'));
}

int TReplyPane::LineHeight() const {
  return std::max(1, fontMetrics().lineSpacing());
}

int TReplyPane::VisibleLines() const {
  // At least 1 line, even in a viewport shorter than one line plus kMargin.
  return std::max(1, (viewport()->height() - kMargin) / LineHeight());
}

void TReplyPane::UpdateScrollBars() {
  const int lines = VisibleLines();
  QScrollBar* vertical = verticalScrollBar();
  // The vertical value is the first visible line: 100 lines with 30 in sight give a range of 0 to
  // 70.
  vertical->setRange(0, static_cast<int>(std::max<qsizetype>(0, fView.LineCount() - lines)));
  vertical->setPageStep(lines);
  vertical->setSingleStep(1);
  // One cell more than the widest line, for the break a selection can show, plus a margin on each
  // side.
  const qreal width = static_cast<qreal>(fView.WidestLineCells + 1) * CellWidth() + 2 * kMargin;
  // Capped at half of INT_MAX so the int range cannot overflow on very wide lines.
  const qreal limit = std::numeric_limits<int>::max() / 2;
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setRange(
      0, static_cast<int>(std::max<qreal>(0, std::min(limit, width) - viewport()->width())));
  horizontal->setPageStep(viewport()->width());
  horizontal->setSingleStep(static_cast<int>(std::ceil(CellWidth())) * 4);
}

void TReplyPane::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TReplyPane::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    UpdateScrollBars();
    viewport()->update();
  }
}

void TReplyPane::scrollContentsBy(int, int) {
  // Painting reads the scroll values directly, so any scroll repaints the whole viewport instead
  // of moving pixels.
  viewport()->update();
}

void TReplyPane::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), palette().base());
  // The placeholder shows only for an empty text; an empty placeholder paints just the base.
  if (fView.Text.isEmpty()) {
    if (fPlaceholder.isEmpty()) return;
    painter.setPen(palette().placeholderText().color());
    painter.drawText(viewport()->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin),
                     Qt::AlignLeft | Qt::AlignTop, fPlaceholder);
    return;
  }
  const int height = LineHeight();
  int top = kMargin;
  for (qsizetype line = FirstVisibleLine(); line < fView.LineCount() && top < viewport()->height();
       ++line, top += height) {
    // Lines outside the event's rectangle are skipped, but top still steps so later lines stand in
    // place.
    if (top + height >= event->rect().top() && top <= event->rect().bottom())
      PaintLine(painter, line, top);
  }
}

void TReplyPane::PaintLine(QPainter& painter, qsizetype line, int top) {
  const QStringView text = fView.Line(line);
  const qsizetype lineStart = fView.LineStart(line);
  const qreal cell = CellWidth();
  const qreal left = kMargin - horizontalScrollBar()->value();
  const qsizetype firstCell = static_cast<qsizetype>(horizontalScrollBar()->value() / cell);
  // Two more cells than fit, for the partly visible cells at each edge.
  const qsizetype cells = static_cast<qsizetype>(viewport()->width() / cell) + 2;
  // Only the characters in sight are laid out; a cut never splits a surrogate pair.
  qsizetype from = IndexAtCell(text, firstCell);
  if (from > 0 && from < text.size() && text[from].isLowSurrogate()) --from;
  // to is one past the character at the last visible cell, capped at the line's end.
  qsizetype to = std::min(text.size(), IndexAtCell(text, firstCell + cells) + 1);
  if (to < text.size() && text[to].isLowSurrogate()) ++to;

  TCellWalker walker(text);
  const int baseline = top + fontMetrics().ascent();
  const auto draw = [&](qsizetype start, qsizetype end) {
    // Tabs are room, not glyphs: each run between them stands at its own cell.
    while (start < end) {
      // Each run's x comes from the walker, so text after a tab starts at the tab stop and the tab
      // itself is never drawn.
      qsizetype stop = text.mid(start, end - start).indexOf(u'\t');
      stop = stop < 0 ? end : start + stop;
      if (stop > start) {
        painter.drawText(QPointF(left + static_cast<qreal>(walker.CellOf(start)) * cell, baseline),
                         text.mid(start, stop - start).toString());
      }
      start = stop + 1;
    }
  };

  // Scanning starts from the point ScanPointBefore gives, with its state, so a line that begins
  // inside a tag, comment or value is coloured right; spans are then cut to the shown range
  // from..to.
  const TScanPoint point = fView.ScanPointBefore(lineStart + from);
  TXmlScanState state = point.State;
  const qsizetype scanFrom = point.Position - lineStart;
  const QFont plain = font();
  for (const TXmlSpan& span : ScanXmlLine(text.mid(scanFrom, to - scanFrom), state)) {
    const qsizetype start = std::max(from, scanFrom + span.Start);
    const qsizetype end = std::min(to, scanFrom + span.Start + span.Length);
    if (start >= end) continue;
    QFont styled = plain;
    // Element names are bold and comments italic; each span sets both from the plain font.
    styled.setBold(span.Part == TXmlPart::ElementName);
    styled.setItalic(span.Part == TXmlPart::Comment);
    painter.setFont(styled);
    painter.setPen(span.Part == TXmlPart::Text ? palette().text().color()
                                               : fColours[static_cast<int>(span.Part)]);
    draw(start, end);
  }
  painter.setFont(plain);

  const qsizetype lineEnd = lineStart + text.size();
  // No band when the selection does not touch this line.
  if (!HasSelection() || SelectionEnd() < lineStart || SelectionStart() > lineEnd) return;
  const qsizetype selFrom = std::max(from, SelectionStart() - lineStart);
  const qsizetype selTo = std::min(to, SelectionEnd() - lineStart);
  // The walker restarts here, since the spans walked it to the end of the shown range.
  qreal x0 = left + static_cast<qreal>(walker.CellOf(std::clamp(selFrom, from, to))) * cell;
  qreal x1 = left + static_cast<qreal>(walker.CellOf(std::clamp(selTo, from, to))) * cell;
  // A selection that goes on past the line's break shows it as one cell.
  if (SelectionEnd() > lineEnd && selTo >= text.size()) x1 += cell;
  if (x1 <= x0) return;
  const QRectF band(x0, top, x1 - x0, LineHeight());
  painter.save();
  // The selected part is redrawn within the band in the highlighted-text colour, over the coloured
  // text already drawn.
  painter.setClipRect(band);
  painter.fillRect(band, palette().highlight());
  painter.setPen(palette().highlightedText().color());
  draw(std::clamp(selFrom, from, to), std::clamp(selTo, from, to));
  painter.restore();
}

qsizetype TReplyPane::PositionAt(QPoint point) const {
  const qsizetype line = std::clamp<qsizetype>(
      FirstVisibleLine() + (point.y() - kMargin) / LineHeight(), 0, fView.LineCount() - 1);
  const qreal x = point.x() - kMargin + horizontalScrollBar()->value();
  // Rounds to the nearest cell boundary: with cells 8 wide, x = 13 gives 1.625 and so cell 2,
  // after a character clicked in its right half.
  const qsizetype cell = static_cast<qsizetype>(std::max<qreal>(0, std::round(x / CellWidth())));
  return fView.LineStart(line) + IndexAtCell(fView.Line(line), cell);
}

void TReplyPane::EnsureVisible(qsizetype position) {
  const qsizetype line = fView.LineOf(position);
  QScrollBar* vertical = verticalScrollBar();
  // Scrolls the least that brings the line into view.
  if (line < vertical->value()) {
    vertical->setValue(static_cast<int>(line));
  } else if (line >= vertical->value() + VisibleLines()) {
    vertical->setValue(static_cast<int>(line - VisibleLines() + 1));
  }
  const qreal x =
      static_cast<qreal>(CellOf(fView.Line(line), position - fView.LineStart(line))) * CellWidth();
  QScrollBar* horizontal = horizontalScrollBar();
  const int width = viewport()->width();
  // Scrolls when x is left of the view or within four cells and the margin of its right edge, then
  // puts x a third of the width in: width 600 and x 1000 give 800.
  if (x < horizontal->value() || x > horizontal->value() + width - 4 * CellWidth() - kMargin)
    horizontal->setValue(static_cast<int>(std::max<qreal>(0, x - width / 3.0)));
}

void TReplyPane::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const qsizetype position = PositionAt(event->position().toPoint());
  fCursor = position;
  // Shift keeps the anchor, extending the selection to the click.
  if (!(event->modifiers() & Qt::ShiftModifier)) fAnchor = position;
  fSelecting = true;
  viewport()->update();
}

void TReplyPane::mouseMoveEvent(QMouseEvent* event) {
  if (!fSelecting) return QAbstractScrollArea::mouseMoveEvent(event);
  const QPoint at = event->position().toPoint();
  // Dragging past an edge scrolls that way.
  if (at.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (at.y() > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  if (at.x() < 0) horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (at.x() > viewport()->width())
    horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // The cursor is taken after any scroll, so it lands on the line that is now at the edge.
  fCursor = PositionAt(at);
  viewport()->update();
}

void TReplyPane::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  fSelecting = false;
  // Screen readers learn of the selection once, at release, not on each move; where the system has
  // a primary selection, the text is also put there.
  NotifySelection();
  if (HasSelection() && QApplication::clipboard()->supportsSelection())
    QApplication::clipboard()->setText(SelectedText(), QClipboard::Selection);
}

void TReplyPane::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  const qsizetype at = PositionAt(event->position().toPoint());
  const qsizetype line = fView.LineOf(at);
  const qsizetype lineStart = fView.LineStart(line);
  const qsizetype lineEnd = fView.LineEnd(line);
  // Grows both ways over word characters, never past the line: a click inside ns:item selects the
  // whole of it.
  qsizetype start = at;
  qsizetype end = at;
  while (start > lineStart && IsWordChar(fView.Text[start - 1])) --start;
  while (end < lineEnd && IsWordChar(fView.Text[end])) ++end;
  fAnchor = start;
  fCursor = end;
  fSelecting = false;
  viewport()->update();
}

void TReplyPane::keyPressEvent(QKeyEvent* event) {
  // Copy and Select All go to the pane's own handlers before the scroll keys are looked at.
  if (event->matches(QKeySequence::Copy)) return Copy();
  if (event->matches(QKeySequence::SelectAll)) return SelectAll();
  QScrollBar* vertical = verticalScrollBar();
  QScrollBar* horizontal = horizontalScrollBar();
  const bool control = event->modifiers() & Qt::ControlModifier;
  // The arrow and page keys only scroll; the selection and its cursor stay where they are.
  switch (event->key()) {
    case Qt::Key_Up:
      vertical->triggerAction(QAbstractSlider::SliderSingleStepSub);
      return;
    case Qt::Key_Down:
      vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      return;
    case Qt::Key_PageUp:
      vertical->triggerAction(QAbstractSlider::SliderPageStepSub);
      return;
    case Qt::Key_PageDown:
      vertical->triggerAction(QAbstractSlider::SliderPageStepAdd);
      return;
    case Qt::Key_Left:
      horizontal->triggerAction(QAbstractSlider::SliderSingleStepSub);
      return;
    case Qt::Key_Right:
      horizontal->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      return;
    // Home goes to the left edge; Ctrl+Home also goes to the top.
    case Qt::Key_Home:
      (control ? vertical : horizontal)->setValue(0);
      if (control) horizontal->setValue(0);
      return;
    // End goes to the right edge; Ctrl+End also goes to the bottom.
    case Qt::Key_End:
      if (control) vertical->setValue(vertical->maximum());
      horizontal->setValue(horizontal->maximum());
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);
  }
}

void TReplyPane::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("&Copy"), this, &TReplyPane::Copy);
  copy->setObjectName(QStringLiteral("edit-copy"));
  // Copy needs a selection and Select All needs text; the menu runs modally at the click.
  copy->setEnabled(HasSelection());
  QAction* all = menu.addAction(QStringLiteral("Select All"), this, &TReplyPane::SelectAll);
  all->setObjectName(QStringLiteral("select-all"));
  all->setEnabled(!fView.Text.isEmpty());
  menu.exec(event->globalPos());
}
