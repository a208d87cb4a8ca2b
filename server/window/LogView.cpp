#include "LogView.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// Often enough that the log looks live, seldom enough that a flood of lines
// costs one append per tick rather than one per line.
constexpr int kLogDrainMilliseconds = 50;
// While lines come faster than anyone can read them, each tick lays out thousands
// of lines that the next one pushes out again; ticking less often then leaves the
// cores to the connections. The pane still moves four times a second.
constexpr int kFloodDrainMilliseconds = 250;
constexpr std::size_t kFloodLines = 1000;
// Laying out thousands of lines takes the window's thread several of the
// scheduler's turns, and with a hundred busy threads each turn is long in coming;
// so a flood that goes on shows its newest lines only, and the rest comes back
// once it calms.
constexpr std::size_t kMostNewLinesPerTick = 500;

// Matches are marked only in the lines on screen, so a search costs the same
// however full the log is.
constexpr int kMostMarkedBlocks = 200;

}  // namespace

TLogView::TLogView(QPlainTextEdit* memo, QLineEdit* findField, QCheckBox* pause, QObject* parent)
    : QObject(parent),
      fMemo(memo),
      fFindField(findField),
      fPause(pause),
      fBook(std::make_shared<TLogBook>()) {
  // The pane is only ever written by Drain; an undo record of every append would
  // keep what the log has long dropped.
  fMemo->setUndoRedoEnabled(false);
  connect(fFindField, &QLineEdit::returnPressed, this, [this] { Find(false); });
  connect(fFindField, &QLineEdit::textChanged, this, &TLogView::HighlightMatches);
  connect(fMemo->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &TLogView::HighlightMatches);
  // Going on shows at once what came while paused.
  connect(fPause, &QCheckBox::toggled, this, [this](bool paused) {
    if (!paused) ShowNewLines();
  });
  fTimer = new QTimer(this);
  connect(fTimer, &QTimer::timeout, this, &TLogView::Drain);
  fTimer->start(kLogDrainMilliseconds);
}

void TLogView::Stop() {
  fTimer->stop();
}

void TLogView::Drain() {
  const TLogBook::TChange change = fBook->Take();
  const bool flood = change.Added >= kFloodLines;
  // One burst is shown whole; only a flood that goes on is cut to its newest lines.
  fMostNewLines = fFlooded && flood ? kMostNewLinesPerTick : SIZE_MAX;
  fFlooded = flood;
  if (!fPause->isChecked()) ShowNewLines();
  fMostNewLines = SIZE_MAX;
  if (AfterDrain) AfterDrain();
  const int interval = flood ? kFloodDrainMilliseconds : kLogDrainMilliseconds;
  if (fTimer->interval() != interval) fTimer->setInterval(interval);
}

void TLogView::ShowNewLines() {
  const TPaneLines::TUpdate update = fPane.Plan(*fBook, fMostNewLines);
  if (update.RemoveTop == 0 && update.NewCount == 0 && update.OlderCount == 0) return;
  QTextDocument* document = fMemo->document();
  QScrollBar* bar = fMemo->verticalScrollBar();
  const bool followsEnd = bar->value() == bar->maximum();
  const std::size_t remaining = fPane.Count() - update.NewCount - update.OlderCount;
  int position = bar->value();
  if (remaining == 0) {
    fMemo->clear();
    position = 0;
  } else if (update.RemoveTop > 0) {
    // Set by position: moving by blocks would lay out every block on the way.
    QTextCursor top(document);
    top.setPosition(document->findBlockByNumber(static_cast<int>(update.RemoveTop)).position(),
                    QTextCursor::KeepAnchor);
    top.removeSelectedText();
    // An operator reading older lines keeps them in view as long as they stay.
    position = std::max(0, position - static_cast<int>(update.RemoveTop));
  }
  if (update.NewCount > 0) {
    std::string text;
    for (std::size_t i = update.FirstNew; i < update.FirstNew + update.NewCount; ++i) {
      if (i > update.FirstNew || remaining > 0) text += '\n';
      text += DisplayLogLine(fBook->Line(i), fPane.Limits().LineCharacters);
    }
    QTextCursor end(document);
    end.setPosition(document->characterCount() - 1);
    end.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  if (update.OlderCount > 0) {
    std::string text;
    for (std::size_t i = update.FirstOlder; i < update.FirstOlder + update.OlderCount; ++i) {
      if (i > update.FirstOlder) text += '\n';
      text += DisplayLogLine(fBook->Line(i), fPane.Limits().LineCharacters);
    }
    if (fPane.Count() > update.OlderCount) text += '\n';
    QTextCursor top(document);
    top.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    position += static_cast<int>(update.OlderCount);
  }
  bar->setValue(followsEnd ? bar->maximum() : position);
  HighlightMatches();
}

bool TLogView::Save(const QString& file) {
  // What the connections logged up to now belongs in the file too.
  fBook->Take();
  std::ofstream out(QFile::encodeName(file).toStdString(), std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; out && i < fBook->LineCount(); ++i) {
    const std::string_view line = fBook->Line(i);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.write("\r\n", 2);
  }
  out.close();
  return static_cast<bool>(out);
}

void TLogView::Find(bool backward) {
  const QString term = fFindField->text();
  if (term.isEmpty()) return;
  const QTextDocument::FindFlags flags =
      backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  if (fMemo->find(term, flags)) return;
  // Past the last match the search goes round to the other end.
  QTextCursor from = fMemo->textCursor();
  from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
  const QTextCursor found = fMemo->document()->find(term, from, flags);
  if (!found.isNull()) fMemo->setTextCursor(found);
}

void TLogView::HighlightMatches() {
  const QString term = fFindField->text();
  // Without a search there is nothing to mark, and no reason to redraw.
  if (term.isEmpty() && fMemo->extraSelections().isEmpty()) return;
  QList<QTextEdit::ExtraSelection> marks;
  if (!term.isEmpty() && !fMemo->document()->isEmpty()) {
    QTextCharFormat format;
    format.setBackground(QColor(255, 230, 80));
    const QTextBlock last =
        fMemo->cursorForPosition(QPoint(fMemo->viewport()->width(), fMemo->viewport()->height()))
            .block();
    int blocks = 0;
    for (QTextBlock block = fMemo->cursorForPosition(QPoint(0, 0)).block();
         block.isValid() && blocks < kMostMarkedBlocks; block = block.next(), ++blocks) {
      const QString text = block.text();
      for (qsizetype at = text.indexOf(term, 0, Qt::CaseInsensitive); at >= 0;
           at = text.indexOf(term, at + term.size(), Qt::CaseInsensitive)) {
        QTextEdit::ExtraSelection mark;
        mark.format = format;
        mark.cursor = QTextCursor(block);
        mark.cursor.setPosition(block.position() + static_cast<int>(at));
        mark.cursor.setPosition(block.position() + static_cast<int>(at + term.size()),
                                QTextCursor::KeepAnchor);
        marks.append(mark);
      }
      if (block == last) break;
    }
  }
  fMemo->setExtraSelections(marks);
}

void TLogView::Clear() {
  fBook->Clear();
  ShowNewLines();
}
