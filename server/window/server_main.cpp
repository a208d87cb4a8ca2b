#include "server_main.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "ControlValuesQt.h"
#include "DataFolders.h"
#include "NIniFiles.h"
#include "PaymentTerminal.h"
#include "PortText.h"
#include "RememberedFields.h"
#include "ServerStatus.h"
#include "StartChecks.h"
#include "ui_server_main.h"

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

std::filesystem::path ApplicationFolder() {
  return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

}  // namespace

// Counts answered exchanges for the status line and, when the operator asks for
// durations, logs each one's time after its reply. Connection threads use it.
struct TForm1::TExchangeCount {
  std::atomic<bool> Durations{false};
  std::atomic<std::uint64_t> Answered{0};
};

TForm1::TForm1(TPaymentTerminal& terminal, std::filesystem::path programFolder, QWidget* parent)
    : QWidget(parent),
      fUi(std::make_unique<Ui::Form1>()),
      fTerminal(terminal),
      fProgramFolder(programFolder.empty() ? ApplicationFolder() : std::move(programFolder)),
      fLog(std::make_shared<TLogBook>()),
      fExchanges(std::make_shared<TExchangeCount>()) {
  fUi->setupUi(this);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);

  // The tabs stretch with the width and the log with both directions, keeping
  // their designed distances to the window's right and bottom edges.
  fPageRightMargin = width() - fUi->PageControl1->geometry().right() - 1;
  fMemoRightMargin = width() - fUi->Memo1->geometry().right() - 1;
  fMemoBottomMargin = height() - fUi->Memo1->geometry().bottom() - 1;
  fStatusRightMargin = width() - fUi->StatusBar1->geometry().right() - 1;

  // The pane is only ever written by DrainLog; an undo record of every append
  // would keep what the log has long dropped.
  fUi->Memo1->setUndoRedoEnabled(false);

  ShowMessage = MessageBoxHook ? MessageBoxHook : [this](const QString& text) {
    QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), text);
  };
  AskPassPhrase = [this]() -> std::optional<std::string> {
    bool accepted = false;
    const QString text = QInputDialog::getText(this, QGuiApplication::applicationDisplayName(),
                                               QStringLiteral("Pass phrase of server.key:"),
                                               QLineEdit::Password, QString(), &accepted);
    if (!accepted) return std::nullopt;
    return text.toStdString();
  };
  AskCreateCertificate = [this](const QString& question) {
    return QMessageBox::question(this, QGuiApplication::applicationDisplayName(), question) ==
           QMessageBox::Yes;
  };
  AskLogFileName = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save log as"), QString(),
                                        QStringLiteral("Log files (*.log *.txt);;All files (*)"));
  };

  TServerContext context;
  context.ProgramFolder = fProgramFolder;
  const std::vector<std::filesystem::path> responseFolders =
      DataFolders(fProgramFolder, "responses");
  context.MoreResponseFolders.assign(responseFolders.begin() + 1, responseFolders.end());
  context.Tabs = &fTabs;
  context.AddLogLine = [log = fLog](const std::string& text) { log->AddLogLine(text); };
  context.ExchangeAnswered = [log = fLog, exchanges = fExchanges](std::chrono::nanoseconds took) {
    exchanges->Answered.fetch_add(1, std::memory_order_relaxed);
    if (exchanges->Durations.load(std::memory_order_relaxed)) log->AddLogLine(FormatDuration(took));
  };
  context.Terminal = &fTerminal;
  fTcpListener = std::make_unique<TListener>(TListenerKind::Tcp, context);
  fHttpListener = std::make_unique<TListener>(TListenerKind::Http, context);
  fHttpsListener = std::make_unique<TListener>(TListenerKind::Https, context);

  WatchTabControls();
  UpdateTabValues();

  connect(fUi->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(fUi->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(fUi->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(fUi->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(fUi->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(fUi->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(fUi->Edit21, &QLineEdit::textChanged, this, &TForm1::Edit21Change);
  connect(fUi->Edit23, &QLineEdit::returnPressed, this, [this] { FindInLog(false); });
  connect(fUi->Edit23, &QLineEdit::textChanged, this, &TForm1::HighlightMatches);
  connect(fUi->Button7, &QPushButton::clicked, this, [this] { FindInLog(true); });
  connect(fUi->Button8, &QPushButton::clicked, this, [this] { FindInLog(false); });
  connect(fUi->Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(fUi->Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
  connect(fUi->CheckBox8, &QCheckBox::toggled, this, &TForm1::CheckBox8Click);
  connect(fUi->CheckBox9, &QCheckBox::toggled, this, &TForm1::CheckBox9Click);
  connect(fUi->Memo1->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &TForm1::HighlightMatches);
  // F1: where this server looks for its response files and certificate.
  auto* about = new QShortcut(QKeySequence::HelpContents, this);
  connect(about, &QShortcut::activated, this, [this] {
    const TCertificateFiles certificate = ServerCertificateFiles(fProgramFolder);
    QMessageBox::about(
        this, QStringLiteral("About ") + QGuiApplication::applicationDisplayName(),
        QGuiApplication::applicationDisplayName() + QStringLiteral("\n\n") +
            QString::fromStdString(DescribeDataFolders(fProgramFolder, {"responses"}) +
                                   "HTTPS certificate in use: " + certificate.Certificate.string() +
                                   "\n"));
  });
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    fUi->Edit23->setFocus(Qt::ShortcutFocusReason);
    fUi->Edit23->selectAll();
  });

  fLogTimer = new QTimer(this);
  connect(fLogTimer, &QTimer::timeout, this, &TForm1::DrainLog);
  fLogTimer->start(kLogDrainMilliseconds);

  FormCreate();
  UpdateStatus();
}

TForm1::~TForm1() {
  FormDestroy();
  ForgetPassPhrase();
}

void TForm1::FormCreate() {
  setWindowTitle(QGuiApplication::applicationDisplayName());
  KeepUncarriedTextOut(fUi->PageControl1);
  RestoreRememberedFields(AppIniFile, RememberedFields(), [this](const std::string& message) {
    ShowMessage(QString::fromStdString(message));
  });
  Edit21Change();
}

void TForm1::FormDestroy() {
  SaveRememberedFields(AppIniFile, RememberedFields(), [this](const std::string& message) {
    ShowMessage(QString::fromStdString(message));
  });
  fLogTimer->stop();
  fTcpListener->Stop();
  fHttpListener->Stop();
  fHttpsListener->Stop();
}

std::vector<QObject*> TForm1::RememberedFields() const {
  return {fUi->Edit1, fUi->Edit18, fUi->Edit22};
}

const TListener& TForm1::Listener(TListenerKind kind) const {
  switch (kind) {
    case TListenerKind::Tcp:
      return *fTcpListener;
    case TListenerKind::Http:
      return *fHttpListener;
    case TListenerKind::Https:
      break;
  }
  return *fHttpsListener;
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QRect page = fUi->PageControl1->geometry();
  page.setRight(width() - fPageRightMargin - 1);
  fUi->PageControl1->setGeometry(page);
  QRect memo = fUi->Memo1->geometry();
  memo.setRight(width() - fMemoRightMargin - 1);
  memo.setBottom(height() - fMemoBottomMargin - 1);
  fUi->Memo1->setGeometry(memo);
  QRect status = fUi->StatusBar1->geometry();
  status.setRight(width() - fStatusRightMargin - 1);
  fUi->StatusBar1->setGeometry(status);
}

void TForm1::WatchTabControls() {
  for (QLineEdit* edit : fUi->PageControl1->findChildren<QLineEdit*>()) {
    connect(edit, &QLineEdit::textChanged, this, &TForm1::UpdateTabValues);
  }
  for (QCheckBox* box : fUi->PageControl1->findChildren<QCheckBox*>()) {
    connect(box, &QCheckBox::toggled, this, &TForm1::UpdateTabValues);
  }
  for (QRadioButton* button : fUi->PageControl1->findChildren<QRadioButton*>()) {
    connect(button, &QRadioButton::toggled, this, &TForm1::UpdateTabValues);
  }
}

void TForm1::UpdateTabValues() {
  fTabs.Update(CollectControlValues(fUi->PageControl1));
}

void TForm1::DrainLog() {
  const TLogBook::TChange change = fLog->Take();
  const bool flood = change.Added >= kFloodLines;
  // One burst is shown whole; only a flood that goes on is cut to its newest lines.
  fMostNewLines = fFlooded && flood ? kMostNewLinesPerTick : SIZE_MAX;
  fFlooded = flood;
  if (!fUi->CheckBox8->isChecked()) ShowNewLogLines();
  fMostNewLines = SIZE_MAX;
  UpdateStatus();
  const int interval = flood ? kFloodDrainMilliseconds : kLogDrainMilliseconds;
  if (fLogTimer->interval() != interval) fLogTimer->setInterval(interval);
}

void TForm1::ShowNewLogLines() {
  const TPaneLines::TUpdate update = fPane.Plan(*fLog, fMostNewLines);
  if (update.RemoveTop == 0 && update.NewCount == 0 && update.OlderCount == 0) return;
  QPlainTextEdit* memo = fUi->Memo1;
  QTextDocument* document = memo->document();
  QScrollBar* bar = memo->verticalScrollBar();
  const bool followsEnd = bar->value() == bar->maximum();
  const std::size_t remaining = fPane.Count() - update.NewCount - update.OlderCount;
  int position = bar->value();
  if (remaining == 0) {
    memo->clear();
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
      text += DisplayLogLine(fLog->Line(i), fPane.Limits().LineCharacters);
    }
    QTextCursor end(document);
    end.setPosition(document->characterCount() - 1);
    end.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  if (update.OlderCount > 0) {
    std::string text;
    for (std::size_t i = update.FirstOlder; i < update.FirstOlder + update.OlderCount; ++i) {
      if (i > update.FirstOlder) text += '\n';
      text += DisplayLogLine(fLog->Line(i), fPane.Limits().LineCharacters);
    }
    if (fPane.Count() > update.OlderCount) text += '\n';
    QTextCursor top(document);
    top.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    position += static_cast<int>(update.OlderCount);
  }
  bar->setValue(followsEnd ? bar->maximum() : position);
  HighlightMatches();
}

bool TForm1::SaveLog(const QString& file) {
  // What the connections logged up to now belongs in the file too.
  fLog->Take();
  std::ofstream out(QFile::encodeName(file).toStdString(), std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; out && i < fLog->LineCount(); ++i) {
    const std::string_view line = fLog->Line(i);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.write("\r\n", 2);
  }
  out.close();
  return static_cast<bool>(out);
}

void TForm1::FindInLog(bool backward) {
  const QString term = fUi->Edit23->text();
  if (term.isEmpty()) return;
  QPlainTextEdit* memo = fUi->Memo1;
  const QTextDocument::FindFlags flags =
      backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  if (memo->find(term, flags)) return;
  // Past the last match the search goes round to the other end.
  QTextCursor from = memo->textCursor();
  from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
  const QTextCursor found = memo->document()->find(term, from, flags);
  if (!found.isNull()) memo->setTextCursor(found);
}

void TForm1::HighlightMatches() {
  QPlainTextEdit* memo = fUi->Memo1;
  const QString term = fUi->Edit23->text();
  // Without a search there is nothing to mark, and no reason to redraw.
  if (term.isEmpty() && memo->extraSelections().isEmpty()) return;
  QList<QTextEdit::ExtraSelection> marks;
  if (!term.isEmpty() && !memo->document()->isEmpty()) {
    QTextCharFormat format;
    format.setBackground(QColor(255, 230, 80));
    const QTextBlock last =
        memo->cursorForPosition(QPoint(memo->viewport()->width(), memo->viewport()->height()))
            .block();
    int blocks = 0;
    for (QTextBlock block = memo->cursorForPosition(QPoint(0, 0)).block();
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
  memo->setExtraSelections(marks);
}

void TForm1::Button9Click() {
  fLog->Clear();
  ShowNewLogLines();
}

void TForm1::Button10Click() {
  const QString file = AskLogFileName();
  if (file.isEmpty()) return;
  if (!SaveLog(file))
    ShowMessage(QStringLiteral("The log could not be written to \"%1\".").arg(file));
}

void TForm1::CheckBox8Click() {
  // Going on shows at once what came while paused.
  if (!fUi->CheckBox8->isChecked()) ShowNewLogLines();
}

void TForm1::CheckBox9Click() {
  fExchanges->Durations = fUi->CheckBox9->isChecked();
}

TServerStatus TForm1::Status() const {
  TServerStatus status;
  const std::pair<const char*, const TListener*> listeners[] = {
      {"TCP", fTcpListener.get()}, {"HTTP", fHttpListener.get()}, {"HTTPS", fHttpsListener.get()}};
  for (const auto& [name, listener] : listeners) {
    const bool active = listener->Active();
    status.Listeners.push_back({name, active, active ? listener->Port() : 0});
    status.OpenConnections += listener->OpenConnections();
  }
  status.Answered = fExchanges->Answered.load(std::memory_order_relaxed);
  const TPaymentTerminal::TActivity activity = fTerminal.Activity();
  if (activity.WaitingPayments > 0) {
    status.Terminal = TServerStatus::TTerminalActivity::Paying;
    status.PayingUntil = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             activity.PaymentEnd - std::chrono::steady_clock::now());
  } else if (activity.WaitingSettlements > 0) {
    status.Terminal = TServerStatus::TTerminalActivity::Settling;
  }
  return status;
}

void TForm1::UpdateStatus() {
  const QString text = QString::fromStdString(FormatServerStatus(Status()));
  if (text != fUi->StatusBar1->text()) fUi->StatusBar1->setText(text);
}

void TForm1::StartListener(TListener& listener, const QLineEdit* portField, const TTlsFiles& tls) {
  try {
    listener.Start(ConvertPortText(portField->text().toStdString()), tls);
  } catch (const std::exception& error) {
    ShowMessage(QString::fromStdString(error.what()));
  }
}

void TForm1::Button1Click() {
  StartListener(*fTcpListener, fUi->Edit1);
  UpdateStatus();
}

void TForm1::Button2Click() {
  fTcpListener->Stop();
  UpdateStatus();
}

void TForm1::Button3Click() {
  StartListener(*fHttpListener, fUi->Edit18);
  UpdateStatus();
}

void TForm1::Button4Click() {
  fHttpListener->Stop();
  UpdateStatus();
}

void TForm1::Button5Click() {
  if (fHttpsListener->Active()) return;
  // What can fail without the key is checked before the operator types the phrase.
  try {
    CheckPortFree(ConvertPortText(fUi->Edit22->text().toStdString()));
    OfferDevelopmentCertificate();
    const TTlsFiles files = HttpsFiles();
    CheckFilePresent(files.CertificateFile, "certificate");
    CheckFilePresent(files.KeyFile, "private key");
  } catch (const std::exception& error) {
    ShowMessage(QString::fromStdString(error.what()));
    return;
  }
  fPassPhraseAsked = false;
  StartListener(*fHttpsListener, fUi->Edit22, HttpsFiles());
  // A phrase that took part in a failed start may be the wrong one; ask again next time.
  if (fPassPhraseAsked && !fHttpsListener->Active()) ForgetPassPhrase();
  UpdateStatus();
}

void TForm1::Button6Click() {
  fHttpsListener->Stop();
  UpdateStatus();
}

void TForm1::Edit21Change() {
  const std::string name = fTerminal.UpdateInfoFileName(fUi->Edit21->text().toStdString());
  fUi->Label22->setText(QString::fromStdString(name));
}

void TForm1::OfferDevelopmentCertificate() {
  const TCertificateFiles files = ServerCertificateFiles(fProgramFolder);
  std::error_code ignored;
  if (std::filesystem::exists(files.Certificate, ignored) ||
      std::filesystem::exists(files.Key, ignored))
    return;
  const QString question =
      QStringLiteral(
          "HTTPS needs a certificate and key, and there are none yet.\n\nCreate a "
          "development certificate for 127.0.0.1, ::1 and localhost in %1?\nThe "
          "Interface Client of this user will trust it.")
          .arg(QString::fromStdString(files.Certificate.parent_path().string()));
  if (AskCreateCertificate && AskCreateCertificate(question)) CreateDevelopmentCertificate(files);
}

TTlsFiles TForm1::HttpsFiles() {
  const TCertificateFiles certificate = ServerCertificateFiles(fProgramFolder);
  TTlsFiles files;
  files.CertificateFile = certificate.Certificate;
  files.KeyFile = certificate.Key;
  files.PassPhrase = [this] { return SupplyPassPhrase(); };
  return files;
}

std::string TForm1::SupplyPassPhrase() {
  // Only a start on the window's thread may ask the operator; nothing else
  // may touch the window or the phrase kept for it.
  if (QThread::currentThread() != thread()) return {};
  fPassPhraseAsked = true;
  if (!fPassPhrase) {
    fPassPhrase = AskPassPhrase();
    if (!fPassPhrase) return {};
  }
  return *fPassPhrase;
}

void TForm1::ForgetPassPhrase() {
  if (!fPassPhrase) return;
  OPENSSL_cleanse(fPassPhrase->data(), fPassPhrase->size());
  fPassPhrase.reset();
}
