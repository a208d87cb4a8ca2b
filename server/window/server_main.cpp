#include "server_main.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <openssl/crypto.h>

#include <algorithm>

#include "ControlValuesQt.h"
#include "NIniFiles.h"
#include "PaymentTerminal.h"
#include "PortText.h"
#include "RememberedFields.h"
#include "ui_server_main.h"

namespace {

// Often enough that the log looks live, seldom enough that a flood of lines
// costs one append per tick rather than one per line.
constexpr int kLogDrainMilliseconds = 50;

// A batch of at least this share of the pane's limit rebuilds the pane (see DrainLog).
constexpr qsizetype kLogRebuildShare = 10;

// Characters the log pane keeps at most: its line limit alone lets a few thousand
// long requests take gigabytes.
constexpr int kLogPaneCharacters = 8 * 1024 * 1024;

// Drops the oldest whole lines until the pane is within its character bound.
void TrimLogPane(QPlainTextEdit* memo) {
  QTextDocument* document = memo->document();
  const int excess = document->characterCount() - kLogPaneCharacters;
  if (excess <= 0) return;
  const QTextBlock last = document->findBlock(excess);
  QTextCursor cursor(document);
  cursor.setPosition(std::min(last.position() + last.length(), document->characterCount() - 1),
                     QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

std::filesystem::path ApplicationFolder() {
  return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

}  // namespace

TForm1::TForm1(TPaymentTerminal& terminal, std::filesystem::path programFolder, QWidget* parent)
    : QWidget(parent),
      fUi(std::make_unique<Ui::Form1>()),
      fTerminal(terminal),
      fProgramFolder(programFolder.empty() ? ApplicationFolder() : std::move(programFolder)),
      fLog(std::make_shared<TLogQueue>()) {
  fUi->setupUi(this);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);

  // The tabs stretch with the width and the log with both directions, keeping
  // their designed distances to the window's right and bottom edges.
  fPageRightMargin = width() - fUi->PageControl1->geometry().right() - 1;
  fMemoRightMargin = width() - fUi->Memo1->geometry().right() - 1;
  fMemoBottomMargin = height() - fUi->Memo1->geometry().bottom() - 1;

  fUi->Memo1->setMaximumBlockCount(static_cast<int>(fLog->Keep()));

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

  TServerContext context;
  context.ProgramFolder = fProgramFolder;
  context.Tabs = &fTabs;
  // The queue is shared so that a line logged while the window goes away still
  // has somewhere to go.
  context.AddLogLine = [log = fLog](const std::string& text) { log->AddLogLine(text); };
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

  fLogTimer = new QTimer(this);
  connect(fLogTimer, &QTimer::timeout, this, &TForm1::DrainLog);
  fLogTimer->start(kLogDrainMilliseconds);

  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
  ForgetPassPhrase();
}

void TForm1::FormCreate() {
  setWindowTitle(QGuiApplication::applicationDisplayName());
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

void TForm1::UpdateTabValues() { fTabs.Update(CollectControlValues(fUi->PageControl1)); }

void TForm1::DrainLog() {
  // No more than the pane keeps: a backlog of long texts is not laid out only to go.
  TLogQueue::TBatch batch = fLog->Drain(kLogPaneCharacters);
  if (batch.Lines.empty()) return;
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(batch.Lines.size()));
  for (const std::string& line : batch.Lines) lines.append(QString::fromStdString(line));
  QPlainTextEdit* memo = fUi->Memo1;
  // The pane drops old lines one by one as new ones pass its limit, at a cost per
  // line far above that of laying out the whole pane afresh; a large batch
  // therefore rebuilds the pane from its newest lines in one go.
  if (lines.size() * kLogRebuildShare < static_cast<qsizetype>(fLog->Keep())) {
    memo->appendPlainText(lines.join(QLatin1Char('\n')));
    TrimLogPane(memo);
    return;
  }
  const qsizetype keptOld = static_cast<qsizetype>(fLog->Keep()) - lines.size();
  QStringList old;
  if (!memo->document()->isEmpty()) {
    for (QTextBlock block = memo->document()->lastBlock(); block.isValid() && old.size() < keptOld;
         block = block.previous()) {
      old.append(block.text());
    }
  }
  std::reverse(old.begin(), old.end());
  const int dropped = memo->document()->isEmpty() ? 0 : memo->blockCount() - static_cast<int>(old.size());
  old.append(lines);
  QScrollBar* bar = memo->verticalScrollBar();
  const bool followsEnd = bar->value() == bar->maximum();
  // An operator reading older lines keeps them in view as long as they stay.
  const int position = std::max(0, bar->value() - dropped);
  memo->setPlainText(old.join(QLatin1Char('\n')));
  TrimLogPane(memo);
  if (followsEnd) {
    memo->moveCursor(QTextCursor::End);
    bar->setValue(bar->maximum());
  } else {
    bar->setValue(position);
  }
}

void TForm1::StartListener(TListener& listener, const QLineEdit* portField, const TTlsFiles& tls) {
  try {
    listener.Start(ConvertPortText(portField->text().toStdString()), tls);
  } catch (const std::exception& error) {
    ShowMessage(QString::fromStdString(error.what()));
  }
}

void TForm1::Button1Click() { StartListener(*fTcpListener, fUi->Edit1); }

void TForm1::Button2Click() { fTcpListener->Stop(); }

void TForm1::Button3Click() { StartListener(*fHttpListener, fUi->Edit18); }

void TForm1::Button4Click() { fHttpListener->Stop(); }

void TForm1::Button5Click() {
  fPassPhraseAsked = false;
  StartListener(*fHttpsListener, fUi->Edit22, HttpsFiles());
  // A phrase that took part in a failed start may be the wrong one; ask again next time.
  if (fPassPhraseAsked && !fHttpsListener->Active()) ForgetPassPhrase();
}

void TForm1::Button6Click() { fHttpsListener->Stop(); }

void TForm1::Edit21Change() {
  const std::string name = fTerminal.UpdateInfoFileName(fUi->Edit21->text().toStdString());
  fUi->Label22->setText(QString::fromStdString(name));
}

TTlsFiles TForm1::HttpsFiles() {
  TTlsFiles files;
  files.CertificateFile = fProgramFolder / "server.cer";
  files.KeyFile = fProgramFolder / "server.key";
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
