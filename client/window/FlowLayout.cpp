/*
 * A QLayout that places items at their size hints in rows and wraps when the next item would pass
 * the right edge. heightForWidth reruns the same arrangement only to measure.
 */
#include "FlowLayout.h"

#include <QWidget>

TFlowLayout::TFlowLayout(QWidget* parent, int spacing) : QLayout(parent), fSpacing(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// takeAt returns null past the end, which ends the loop; the layout deletes each item it holds.
TFlowLayout::~TFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem* item) {
  fItems.append(item);
}

int TFlowLayout::count() const {
  return static_cast<int>(fItems.size());
}

QLayoutItem* TFlowLayout::itemAt(int index) const {
  return fItems.value(index);
}

QLayoutItem* TFlowLayout::takeAt(int index) {
  return index >= 0 && index < fItems.size() ? fItems.takeAt(index) : nullptr;
}

Qt::Orientations TFlowLayout::expandingDirections() const {
  return {};
}

bool TFlowLayout::hasHeightForWidth() const {
  return true;
}

int TFlowLayout::heightForWidth(int width) const {
  return ArrangeItems(QRect(0, 0, width, 0), false);
}

QSize TFlowLayout::minimumSize() const {
  QSize size;
  // The widest and the tallest minimum of any one item, so the layout may shrink to one item a
  // row.
  for (const QLayoutItem* item : fItems) size = size.expandedTo(item->minimumSize());
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize TFlowLayout::sizeHint() const {
  return minimumSize();
}

void TFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  ArrangeItems(rect, true);
}

int TFlowLayout::ArrangeItems(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int rowHeight = 0;
  for (QLayoutItem* item : fItems) {
    const QSize hint = item->sizeHint();
    // Wraps only when the row already holds an item. With width 100, spacing 2 and items 60 wide,
    // the second would end at 122, past 100, so it starts a new row; an item wider than the area
    // still gets a row of its own.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += rowHeight + fSpacing;
      rowHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + fSpacing;
    rowHeight = qMax(rowHeight, hint.height());
  }
  return y + rowHeight - rect.y() + contentsMargins().bottom();
}
