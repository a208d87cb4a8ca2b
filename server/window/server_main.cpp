/*
 * The server's main window: it builds the form, hands the log book, exchange counters and tab
 * snapshot to a TServerAssembly that owns the listeners, and maps each button, box and menu entry
 * to a listener, control port or log action. Connection threads reach the window only through the
 * shared log book and the atomic counters in TExchangeCount; the status line is rebuilt from the
 * assembly, the counters and the payment terminal after each log drain, resize and button.
 * Construction order matters: the hooks are set before FormCreate may report restore errors, and
 * BuildMenu creates the control port dialog that FormCreate and RememberedFields read.
 */
#include "server_main.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QShortcut>

#include <atomic>

#include "ControlPortDialog.h"
#include "ControlValuesQt.h"
#include "DataFolders.h"
#include "ExchangeDetails.h"
#include "NIniFiles.h"
#include "PaymentTerminal.h"
#include "PortText.h"
#include "RememberedFields.h"
#include "ServerAssembly.h"
#include "ServerStatus.h"
#include "StartChecks.h"
#include "TlsLogLine.h"
#include "ui_server_main.h"

namespace {

// encodeName gives the path in the platform's file name encoding; this folder is used whenever the
// constructor receives an empty programFolder.
std::filesystem::path ApplicationFolder() {
  return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

}  // namespace

// Counts answered exchanges for the status line and, when the operator asks for
// durations, logs each one's time after its reply. Connection threads use it.
struct TForm1::TExchangeCount {
  // Written by CheckBox9Click on the window's thread and read by connection threads after each
  // reply; relaxed loads suffice because only the flag itself is shared, so a toggle simply
  // applies to later exchanges.
  std::atomic<bool> Durations{false};
  // Its address is handed to the listeners as EventsWanted, so they read it directly;
  // CheckBoxDetailsClick writes it.
  std::atomic<bool> Details{false};
  // Counted for every answered exchange whether or not Durations is on; only Status reads it.
  std::atomic<std::uint64_t> Answered{0};
};

// fExchanges is initialised before fServer, and fHttpsStart gets this window; fServer itself is
// only made in the body once the log view exists.
TForm1::TForm1(TPaymentTerminal& terminal, std::filesystem::path programFolder,
               TListenerOptions listenerOptions, QWidget* parent)
    : QWidget(parent),
      fUi(std::make_unique<Ui::Form1>()),
      fTerminal(terminal),
      fProgramFolder(programFolder.empty() ? ApplicationFolder() : std::move(programFolder)),
      fExchanges(std::make_shared<TExchangeCount>()),
      fHttpsStart(*this, fProgramFolder) {
  // The margins below read the form's geometry, so the designer layout has to be in place first.
  fUi->setupUi(this);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);

  // The tabs stretch with the width and the log with both directions, keeping
  // the distances the form gives them to the window's right and bottom edges.
  fPageRightMargin = width() - fUi->PageControl1->geometry().right() - 1;
  // Example: a form 800 wide whose Memo1 ends at x 789 gives a margin of 800 - 789 - 1 = 10, and
  // resizeEvent later keeps the right edge at width() - 10 - 1.
  fMemoRightMargin = width() - fUi->Memo1->geometry().right() - 1;
  fMemoBottomMargin = height() - fUi->Memo1->geometry().bottom() - 1;
  fStatusRightMargin = width() - fUi->StatusBar1->geometry().right() - 1;

  // Owned through its Qt parent; it must exist before the parts below, whose lambdas capture its
  // Book().
  fLogView = new TLogView(fUi->Memo1, fUi->Edit23, fUi->CheckBox8, this);
  // Each timer drain refreshes the status line, so counts and open connections follow the log's
  // pace.
  fLogView->AfterDrain = [this] { UpdateStatus(); };

  // The static hook, when set, is copied into this window at construction, so setting it later
  // changes only windows made after that.
  ShowMessage = MessageBoxHook ? MessageBoxHook : [this](const QString& text) {
    QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), text);
  };
  // Cancel gives nullopt; an accepted dialog, even with an empty field, gives the text as UTF-8.
  AskPassPhrase = [this]() -> std::optional<std::string> {
    bool accepted = false;
    const QString text = QInputDialog::getText(this, QGuiApplication::applicationDisplayName(),
                                               QStringLiteral("Pass phrase of server.key:"),
                                               QLineEdit::Password, QString(), &accepted);
    if (!accepted) return std::nullopt;
    return text.toStdString();
  };
  // Only an explicit Yes counts as consent; closing the box counts as No.
  AskCreateCertificate = [this](const QString& question) {
    return QMessageBox::question(this, QGuiApplication::applicationDisplayName(), question) ==
           QMessageBox::Yes;
  };
  // Modal; anything but OK leaves ControlPortClick to restore the dialog's previous values.
  AskControlPort = [](TControlPortDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
  AskLogFileName = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save log as"), QString(),
                                        QStringLiteral("Log files (*.log *.txt);;All files (*)"));
  };

  // Each sink captures the shared log book, so the assembly's copies keep the book alive for as
  // long as it holds them.
  TServerParts parts{
      .ProgramFolder = fProgramFolder,
      .Tabs = &fTabs,
      .Terminal = &fTerminal,
      .AddLogLine = [log = fLogView->Book()](const std::string& text) { log->AddLogLine(text); },
      .ExchangeAnswered =
          [log = fLogView->Book(), exchanges = fExchanges](std::chrono::nanoseconds took) {
            // Counted before the duration check, so Answered grows even when no duration lines are
            // logged.
            exchanges->Answered.fetch_add(1, std::memory_order_relaxed);
            if (exchanges->Durations.load(std::memory_order_relaxed))
              log->AddLogLine(FormatDuration(took));
          },
      // "Details": a line on the bytes of each exchange after its reply, and one on
      // each failed TLS handshake. The listeners keep a request's raw bytes only while
      // the box is checked, which costs one copy.
      .EventsWanted = &fExchanges->Details,
      .EventSink = [log = fLogView->Book()](TListenerKind) -> TServerEventSink {
        // One sink is made for each listener kind; the kind is ignored, so all three listeners log
        // the same way.
        return [log](const TServerEvent& event) {
          if (event.Kind == TServerEventKind::Exchange)
            log->AddLogLine(FormatExchangeDetails(event));
          if (event.Kind == TServerEventKind::TlsFailed)
            log->AddLogLine(FormatTlsFailedLogLine(event.Peer, event.Message));
        };
      },
      .ListenerOptions = listenerOptions,
      // The assembly takes its control state when it is made, and the control port
      // may be switched on at any time later; until it is, nothing reads what the
      // journal holds.
      .Control = std::make_unique<TControlState>()};
  // The assembly takes the parts by move, including the control state.
  fServer = std::make_unique<TServerAssembly>(std::move(parts));
  try {
    // Read once at start so the first request sees the rules; an ERulesError here is swallowed and
    // shows only through the status line.
    fServer->Rules().ReadNow();
  } catch (const ERulesError&) {
    // The status line tells the error; requests are answered as without rules.
  }
  // A changed or broken rules file shows at once, not at the next request.
  fServer->WatchRules([this](const TRulesFile::TReload&) {
    // The watcher's callback may come from another thread; a queued call posts UpdateStatus to
    // this window's event loop, so the label is only touched on the window's thread.
    QMetaObject::invokeMethod(
        this, [this] { UpdateStatus(); }, Qt::QueuedConnection);
  });

  // Only controls that exist under PageControl1 now are watched; one added later would not refresh
  // the snapshot.
  WatchTabControls();
  // Takes the first snapshot, so fTabs holds the form's values before any listener starts.
  UpdateTabValues();

  connect(fUi->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(fUi->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(fUi->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(fUi->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(fUi->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(fUi->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(fUi->Edit21, &QLineEdit::textChanged, this, &TForm1::Edit21Change);
  // Button7 searches backwards and Button8 forwards, both wrapping round at the document's ends.
  connect(fUi->Button7, &QPushButton::clicked, this, [this] { fLogView->Find(true); });
  connect(fUi->Button8, &QPushButton::clicked, this, [this] { fLogView->Find(false); });
  connect(fUi->Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(fUi->Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
  connect(fUi->CheckBox9, &QCheckBox::toggled, this, &TForm1::CheckBox9Click);
  connect(fUi->CheckBoxDetails, &QCheckBox::toggled, this, &TForm1::CheckBoxDetailsClick);
  // F1: where this server looks for its response files and certificate.
  auto* about = new QShortcut(QKeySequence::HelpContents, this);
  connect(about, &QShortcut::activated, this, [this] {
    // The certificate paths are worked out on each press, so the box shows the folders as they
    // stand at that moment.
    const TCertificateFiles certificate = ServerCertificateFiles(fProgramFolder);
    QMessageBox::about(
        this, QStringLiteral("About ") + QGuiApplication::applicationDisplayName(),
        QGuiApplication::applicationDisplayName() + QStringLiteral(" ") +
            QCoreApplication::applicationVersion() + QStringLiteral("\n\n") +
            QString::fromStdString(DescribeDataFolders(fProgramFolder, {"responses"}) +
                                   DescribeCertificateFiles(certificate)));
  });
  // Creates fControlPortDialog; FormCreate and RememberedFields dereference it, so this must run
  // before FormCreate.
  BuildMenu();
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    fUi->Edit23->setFocus(Qt::ShortcutFocusReason);
    fUi->Edit23->selectAll();
  });

  // Runs after every connect, so remembered texts restored into watched fields update the snapshot
  // like typing would.
  FormCreate();
  UpdateStatus();
}

TForm1::~TForm1() {
  // Saving and stopping happen here, before the members go; fServer, declared last, is destroyed
  // first.
  FormDestroy();
}

void TForm1::FormCreate() {
  setWindowTitle(QGuiApplication::applicationDisplayName());
  KeepUncarriedTextOut(fUi->PageControl1);
  RestoreRememberedFields(AppIniFile, RememberedFields(), [this](const std::string& message) {
    ShowMessage(QString::fromStdString(message));
  });
  // Edit21 is not a remembered field, so this call sets Label22 from its initial text once.
  Edit21Change();
  // Remembered on: the control port comes back with the window.
  if (fControlPortDialog->OnBox()->isChecked()) ApplyControlPort();
}

void TForm1::FormDestroy() {
  SaveRememberedFields(AppIniFile, RememberedFields(), [this](const std::string& message) {
    ShowMessage(QString::fromStdString(message));
  });
  // The log timer stops first so no drain or status update runs while the server is being stopped.
  fLogView->Stop();
  // The control port stops before the listeners it reports on.
  fServer->StopControlPort();
  fServer->Stop();
}

std::vector<QObject*> TForm1::RememberedFields() const {
  // Restore and save walk this list in order, so the port field comes before the on box it belongs
  // to.
  return {fUi->Edit1, fUi->Edit18, fUi->Edit22, fControlPortDialog->PortField(),
          fControlPortDialog->OnBox()};
}

const TListener& TForm1::Listener(TListenerKind kind) const {
  return fServer->Listener(kind);
}

const TControlPort* TForm1::ControlPort() const {
  return fServer->ControlPort();
}

void TForm1::BuildMenu() {
  fControlPortDialog = new TControlPortDialog(this);
  fMenu = new QMenuBar(this);
  fMenu->setObjectName(QStringLiteral("MainMenu"));
  QMenu* serverMenu = fMenu->addMenu(QStringLiteral("&Server"));
  QAction* controlPort = serverMenu->addAction(QStringLiteral("Control port\u2026"));
  controlPort->setObjectName(QStringLiteral("ControlPortAction"));
  connect(controlPort, &QAction::triggered, this, &TForm1::ControlPortClick);
  // "Durations" gives up what its caption does not need; the menu ends where the
  // status line does.
  QCheckBox* durations = fUi->CheckBox9;
  // Right edge of the status line; the menu is made to end at that same x.
  const int right = fUi->StatusBar1->geometry().right();
  const int width = fMenu->sizeHint().width();
  // Example: status right 599 and menu hint 80 give 520; Durations at x 400 with hint 90 needs
  // 494; left becomes 520, so Durations is 116 wide and the menu 80, with 4 pixels between them.
  const int left = std::max(right + 1 - width, durations->x() + durations->sizeHint().width() + 4);
  durations->resize(left - 4 - durations->x(), durations->height());
  fMenu->setGeometry(left, fUi->Button9->y(), right + 1 - left, fUi->Button9->height());
}

// Margins captured at construction keep each control's distance to the window's right and bottom
// edges.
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
  // The label's width changed, so the lines are elided again for the new room.
  UpdateStatus();
}

void TForm1::WatchTabControls() {
  // Any text, check or radio change on the tabs sends a fresh snapshot to the connection threads.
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
  fLogView->Drain();
}

bool TForm1::SaveLog(const QString& file) {
  return fLogView->Save(file);
}

void TForm1::Button9Click() {
  fLogView->Clear();
}

void TForm1::Button10Click() {
  const QString file = AskLogFileName();
  // An empty name means the operator cancelled; nothing is written and nothing is shown.
  if (file.isEmpty()) return;
  if (!SaveLog(file))
    ShowMessage(QStringLiteral("The log could not be written to \"%1\".").arg(file));
}

void TForm1::CheckBox9Click() {
  // Read by connection threads through the shared struct, so no lock is needed.
  fExchanges->Durations = fUi->CheckBox9->isChecked();
}

void TForm1::CheckBoxDetailsClick() {
  fExchanges->Details = fUi->CheckBoxDetails->isChecked();
}

TServerStatus TForm1::Status() const {
  TServerStatus status;
  // The fixed order here is the order of the status line's listener entries.
  const std::pair<const char*, TListenerKind> listeners[] = {
      {"TCP", TListenerKind::Tcp}, {"HTTP", TListenerKind::Http}, {"HTTPS", TListenerKind::Https}};
  for (const auto& [name, kind] : listeners) {
    const TListener& listener = fServer->Listener(kind);
    const bool active = listener.Active();
    // An inactive listener reports port 0, whatever port it last used.
    status.Listeners.push_back({name, active, active ? listener.Port() : 0});
    status.OpenConnections += listener.OpenConnections();
  }
  status.Answered = fExchanges->Answered.load(std::memory_order_relaxed);
  status.Rules = fServer->Rules().Status();
  // The control port appears in the status only while it exists and is active.
  if (const TControlPort* control = fServer->ControlPort(); control && control->Active())
    status.ControlPort = control->Port();
  const TPaymentTerminal::TActivity activity = fTerminal.Activity();
  if (activity.WaitingPayments > 0) {
    status.Terminal = TServerStatus::TTerminalActivity::Paying;
    // The steady-clock end is turned into wall-clock time by its distance from now: a payment
    // ending 30 seconds from now gives system now plus 30 seconds.
    status.PayingUntil = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             activity.PaymentEnd - std::chrono::steady_clock::now());
  } else if (activity.WaitingSettlements > 0) {
    status.Terminal = TServerStatus::TTerminalActivity::Settling;
  }
  return status;
}

void TForm1::UpdateStatus() {
  // resizeEvent can fire during setupUi, before fServer is made.
  if (!fServer) return;  // a resize while the window is being made
  TServerStatus status = Status();
  const QString whole = QString::fromStdString(FormatServerStatus(status));
  // The tooltip text is built before this swap, so it keeps the full rules status while the label
  // shows the short one.
  status.Rules = fServer->Rules().ShortStatus();
  // A line longer than the label ends in "…", so a cut shows; the tooltip has it whole.
  const QFontMetrics metrics(fUi->StatusBar1->font());
  // Example: contents 400 wide, margin 2, indent -1 give 400 - 4 - 0 - 2 = 394 pixels per line;
  // negative room is clamped to 0.
  const int room = fUi->StatusBar1->contentsRect().width() - 2 * fUi->StatusBar1->margin() -
                   2 * std::max(fUi->StatusBar1->indent(), 0) - 2;
  QStringList lines = QString::fromStdString(FormatServerStatus(status)).split(QLatin1Char('\n'));
  for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideRight, std::max(room, 0));
  const QString text = lines.join(QLatin1Char('\n'));
  // Setting only on change spares a redraw on every drain tick.
  if (text != fUi->StatusBar1->text()) fUi->StatusBar1->setText(text);
  if (whole != fUi->StatusBar1->toolTip()) fUi->StatusBar1->setToolTip(whole);
}

void TForm1::StartListener(TListener& listener, const QLineEdit* portField) {
  try {
    // A blank, non-integer or out-of-range port text is refused by ConvertPortText before Start is
    // called.
    listener.Start(ConvertPortText(portField->text().toStdString()));
  } catch (const std::exception& error) {
    ShowMessage(QString::fromStdString(error.what()));
  }
}

void TForm1::Button1Click() {
  StartListener(fServer->Listener(TListenerKind::Tcp), fUi->Edit1);
  UpdateStatus();
}

void TForm1::Button2Click() {
  fServer->Listener(TListenerKind::Tcp).Stop();
  UpdateStatus();
}

void TForm1::Button3Click() {
  StartListener(fServer->Listener(TListenerKind::Http), fUi->Edit18);
  UpdateStatus();
}

void TForm1::Button4Click() {
  fServer->Listener(TListenerKind::Http).Stop();
  UpdateStatus();
}

void TForm1::Button5Click() {
  // The HTTPS start checks the port before asking for the pass phrase and may offer to create a
  // certificate.
  fHttpsStart.Start(fServer->Listener(TListenerKind::Https), fUi->Edit22->text().toStdString(),
                    {.ShowMessage = ShowMessage,
                     .PassPhrase = AskPassPhrase,
                     .CreateCertificate = AskCreateCertificate});
  UpdateStatus();
}

void TForm1::Button6Click() {
  fServer->Listener(TListenerKind::Https).Stop();
  UpdateStatus();
}

void TForm1::ControlPortClick() {
  QLineEdit* port = fControlPortDialog->PortField();
  QCheckBox* on = fControlPortDialog->OnBox();
  const QString portBefore = port->text();
  const bool onBefore = on->isChecked();
  // The dialog edits its fields in place, so Cancel puts back what they held before it opened.
  if (!AskControlPort(*fControlPortDialog)) {
    port->setText(portBefore);
    on->setChecked(onBefore);
    return;
  }
  ApplyControlPort();
}

void TForm1::ApplyControlPort() {
  const TControlPort* running = fServer->ControlPort();
  const bool active = running != nullptr && running->Active();
  const QString port = fControlPortDialog->PortField()->text();
  const bool on = fControlPortDialog->OnBox()->isChecked();
  // OK on an unchanged dialog keeps the journal and what was put.
  if (active && on && port == fControlPortStarted) return;
  fServer->StopControlPort();
  fControlPortStarted.clear();
  if (on) {
    try {
      fServer->StartControlPort({.Port = ConvertPortText(port.toStdString())});
      fControlPortStarted = port;
    } catch (const std::exception& error) {
      // Unchecking on failure means the remembered on box saves off, so a broken port is not
      // retried at the next start.
      fControlPortDialog->OnBox()->setChecked(false);
      ShowMessage(QString::fromStdString(error.what()));
    }
  }
  UpdateStatus();
}

void TForm1::Edit21Change() {
  // The terminal returns the name it derives from the text, and Label22 shows that name, not the
  // raw text.
  const std::string name = fTerminal.UpdateInfoFileName(fUi->Edit21->text().toStdString());
  fUi->Label22->setText(QString::fromStdString(name));
}
