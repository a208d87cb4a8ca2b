/*
 * A find bar that searches whichever of the request editor and the reply pane had the focus last,
 * tracked through the application's focus changes. The reply pane does its own search. The request
 * editor's search goes forward from its cursor and, on a miss, once more from the top.
 */
#include "FindBar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ReplyPane.h"

TFindBar::TFindBar(QPlainTextEdit* request, TReplyPane* reply, QWidget* parent)
    : QWidget(parent), fRequest(request), fReply(reply), fTarget(reply) {
  setObjectName(QStringLiteral("FindBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(QStringLiteral("Find:"), this);
  label->setObjectName(QStringLiteral("FindLabel"));
  fEdit = new QLineEdit(this);
  fEdit->setObjectName(QStringLiteral("FindEdit"));
  label->setBuddy(fEdit);
  auto* next = new QPushButton(QStringLiteral("Find next"), this);
  next->setObjectName(QStringLiteral("FindNextButton"));
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("FindCloseButton"));
  layout->addWidget(label);
  layout->addWidget(fEdit, 1);
  layout->addWidget(next);
  layout->addWidget(close);
  connect(fEdit, &QLineEdit::returnPressed, this, &TFindBar::FindNext);
  connect(next, &QPushButton::clicked, this, &TFindBar::FindNext);
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Focus moving to the bar's own field leaves fTarget alone, so the pane searched stays the one
    // last used.
    if (now != nullptr && (now == fRequest.data() || now == fReply.data())) fTarget = now;
  });
  hide();
}

void TFindBar::Open() {
  if (QWidget* focused = QApplication::focusWidget();
      focused != nullptr && (focused == fRequest.data() || focused == fReply.data())) {
    fTarget = focused;
  }
  show();
  fEdit->setFocus();
  fEdit->selectAll();
}

void TFindBar::Close() {
  hide();
  if (fTarget) fTarget->setFocus();
}

void TFindBar::FindNext() {
  const QString needle = fEdit->text();
  if (needle.isEmpty()) return;
  // A destroyed request editor, for which the QPointer reads null, also sends the search to the
  // reply pane.
  if (!fRequest || fTarget.data() != fRequest.data()) {
    if (fReply) fReply->FindNext(needle);
    return;
  }
  if (!fRequest->find(needle)) {
    // From the top once more, so that a search always goes round.
    QTextCursor top = fRequest->textCursor();
    top.movePosition(QTextCursor::Start);
    fRequest->setTextCursor(top);
    fRequest->find(needle);
  }
}
