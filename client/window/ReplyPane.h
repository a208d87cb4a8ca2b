#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>

#include "PaneView.h"

// The reply pane: a read-only view that lays out only the lines and the part of a
// line in sight, so a reply of many megabytes on one line fills, scrolls and
// resizes as fast as a short one. Characters stand in fixed-width cells.
class TReplyPane : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TReplyPane(QWidget* parent = nullptr);

  // Shows view at once: it was made ready on the worker's thread.
  void ShowView(TPaneView view);
  void Clear();
  const TPaneView& View() const { return fView; }
  const QString& Text() const { return fView.Text; }

  void SetPlaceholderText(const QString& text);
  QString PlaceholderText() const { return fPlaceholder; }

  bool HasSelection() const { return fAnchor != fCursor; }
  qsizetype SelectionStart() const { return std::min(fAnchor, fCursor); }
  qsizetype SelectionEnd() const { return std::max(fAnchor, fCursor); }
  QString SelectedText() const;
  // Selects [start, end) and scrolls its end into sight.
  void Select(qsizetype start, qsizetype end);
  void SelectAll();
  void Copy() const;
  // Selects the next match of needle after the selection, going round once.
  bool FindNext(const QString& needle);
  qsizetype FirstVisibleLine() const;
  // The character under a point of the viewport, and the viewport's rectangle of one.
  qsizetype PositionAt(QPoint point) const;
  QRect CharacterRect(qsizetype position) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  qreal CellWidth() const;
  int LineHeight() const;
  int VisibleLines() const;
  void UpdateScrollBars();
  void EnsureVisible(qsizetype position);
  // Tells assistive technology that the text or the selection changed.
  void NotifyText();
  void NotifySelection();
  void PaintLine(QPainter& painter, qsizetype line, int top);

  TPaneView fView;
  QString fPlaceholder;
  qsizetype fAnchor = 0;
  qsizetype fCursor = 0;
  bool fSelecting = false;
  QColor fColours[6];
};
