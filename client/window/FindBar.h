#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class TReplyPane;

// The find bar under the panes: it searches the request or the reply pane,
// whichever has (or last had) the focus, and goes round at the end.
class TFindBar : public QWidget {
  Q_OBJECT

 public:
  TFindBar(QPlainTextEdit* request, TReplyPane* reply, QWidget* parent);

  // Shows the bar for the focused pane, the focus in its field.
  void Open();
  // Hides the bar and gives the focus back to the pane it searched.
  void Close();
  void FindNext();

 private:
  QPointer<QPlainTextEdit> fRequest;
  QPointer<TReplyPane> fReply;
  QPointer<QWidget> fTarget;
  QLineEdit* fEdit = nullptr;
};
