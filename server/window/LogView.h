#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "LogBook.h"
#include "LogPane.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QTimer;

// The log as the window shows it: Memo1 follows the log book on a timer, new lines
// at the end and old ones off the top, and the find field (Edit23) searches and
// marks what is on screen. Pause scrolling (CheckBox8) holds the pane still.
class TLogView : public QObject {
  Q_OBJECT

 public:
  TLogView(QPlainTextEdit* memo, QLineEdit* findField, QCheckBox* pause, QObject* parent);

  // What the connections' sinks write to; shared with them, so a line logged while
  // the window goes away still has somewhere to go.
  const std::shared_ptr<TLogBook>& Book() const { return fBook; }
  const TPaneLines& PaneLines() const { return fPane; }

  // Takes what the connections logged and, unless paused, shows it. The timer calls
  // it; AfterDrain runs after each time (the status line follows the log).
  void Drain();
  std::function<void()> AfterDrain;
  // Shows what the book holds now, as far as the pane takes it.
  void ShowNewLines();
  void Find(bool backward);
  void HighlightMatches();
  // Forgets every line, held or queued.
  void Clear();
  // Every line the log holds, UTF-8 with CR LF, to file; false when it cannot.
  bool Save(const QString& file);
  // No more drains: the window is closing.
  void Stop();

 private:
  QPlainTextEdit* fMemo;
  QLineEdit* fFindField;
  QCheckBox* fPause;
  std::shared_ptr<TLogBook> fBook;
  TPaneLines fPane;
  QTimer* fTimer = nullptr;
  bool fFlooded = false;                 // the last drain brought a flood of lines
  std::size_t fMostNewLines = SIZE_MAX;  // new lines one update of the pane shows at most
};
