#pragma once

#include <QLayout>
#include <QList>

// Lays its items out left to right and wraps them into further rows, so that a
// row of tab buttons never scrolls; its height follows its width.
class TFlowLayout : public QLayout {
 public:
  explicit TFlowLayout(QWidget* parent, int spacing = 2);
  ~TFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items within rect (only measures when apply is false); the height used.
  int ArrangeItems(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> fItems;
  int fSpacing;
};
