/*
 * TForm1 is the main window. It builds a request from the chosen sample and the page fields, sends
 * it over TCP, HTTP, HTTPS or a remote HTTPS route on a worker thread, and shows the reply with
 * its timings. Each send button packs copies of its inputs into a lambda and hands it to
 * StartExchange, which disables the inputs and starts the worker. The worker's done callback
 * queues FinishExchange back onto the GUI thread, where the outcome is collected by generation and
 * EndBusy restores the inputs. Remembered fields are restored at creation and saved at
 * destruction, and the three hooks replace the message, name and question dialogs.
 */
#include "client_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QTabBar>
#include <QToolButton>

#include "BytesWindow.h"
#include "ClientPrepare.h"
#include "ControlValuesQt.h"
#include "DataFolders.h"
#include "FieldLabels.h"
#include "FindBar.h"
#include "FlowLayout.h"
#include "NIniFiles.h"
#include "RegionalDateTime.h"
#include "RememberedFields.h"
#include "ReplyPane.h"
#include "SampleFiles.h"
#include "XmlHighlighter.h"
#include "ui_client_main.h"

QString ProgramTitle() {
  return QStringLiteral("Interface Client");
}

namespace {

const QString kCancelledText = QStringLiteral("Cancelled.");

}  // namespace

// An empty programFolder falls back to the executable's folder. fWorker is built from
// fProgramFolder in this list, so fProgramFolder must stay declared before fWorker in the class.
TForm1::TForm1(std::filesystem::path programFolder, QLocale locale, QWidget* parent)
    : QWidget(parent),
      fUi(std::make_unique<Ui::Form1>()),
      fProgramFolder(
          programFolder.empty()
              ? std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String())
              : std::move(programFolder)),
      fLocale(std::move(locale)),
      fWorker(std::make_unique<TExchangeWorker>(
          TTlsTrust{.ExtraRootsFile = fProgramFolder / "trusted.pem",
                    .UserRootsFile = UserConfigFolder() / "trusted.pem"})) {
  fUi->setupUi(this);
  // Runs after setupUi because it reads the page widget's tabs; the flow row needs them in place.
  BuildPageButtons();
  fUi->PageControl1->setCurrentWidget(fUi->TabSheet26);
  // Index -1 leaves the combo box showing no chosen item.
  fUi->ComboBox1->setCurrentIndex(-1);
  fUi->ComboBox2->setCurrentIndex(-1);
  fUi->ComboBox3->setCurrentIndex(3);
  const QFont fixedFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fUi->Memo1->setFont(fixedFont);
  fUi->Memo2->setFont(fixedFont);

  connect(fUi->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(fUi->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(fUi->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(fUi->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(fUi->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(fUi->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(fUi->Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(fUi->ListBox1, &QListWidget::itemDoubleClicked, this, &TForm1::ListBox1DblClick);
  // Both run after the generated widgets exist. BuildWorkControls comes first so that the menu,
  // status row and cancel button are inside FormLayout when NameControls activates it.
  BuildWorkControls();
  NameControls();

  // Runs last: it restores remembered fields into widgets that all exist by now.
  FormCreate();
}

TForm1::~TForm1() {
  // The bytes window goes after the worker, with the widgets.
  if (fBytesWindow) fBytesWindow->OpenChanged = nullptr;
  // Stops a running exchange so that the worker thread has ended before FormDestroy saves the
  // fields and the members go.
  StopExchange();
  FormDestroy();
}

void TForm1::SetMessageHook(TMessageHook hook) {
  fMessageHook = std::move(hook);
}

void TForm1::SetSampleNameHook(TSampleNameHook hook) {
  fSampleNameHook = std::move(hook);
}

void TForm1::SetQuestionHook(TQuestionHook hook) {
  fQuestionHook = std::move(hook);
}

bool TForm1::ExchangeRunning() const {
  return fWorker->Running();
}

void TForm1::FormCreate() {
  setWindowTitle(ProgramTitle());
  KeepUncarriedTextOut(fUi->PageControl1);
  // The two date fields default to now and one day later, written in the locale's format.
  const TWireDateTime now = NowWireDateTime();
  fUi->Edit5->setText(FormatRegionalDateTime(fLocale, now));
  fUi->Edit6->setText(FormatRegionalDateTime(fLocale, AddDays(now, 1)));
  FillSampleList();
  // A failure while restoring is reported through ShowMessage rather than thrown, so the window
  // still opens.
  RestoreRememberedFields(AppIniFile, RememberedFields(), [this](const std::string& message) {
    ShowMessage(QString::fromStdString(message));
  });
}

void TForm1::FormDestroy() {
  SaveRememberedFields(AppIniFile, RememberedFields(), [this](const std::string& message) {
    ShowMessage(QString::fromStdString(message));
  });
}

std::vector<QObject*> TForm1::RememberedFields() const {
  return {fUi->Edit1, fUi->Edit2, fUi->Edit40, fUi->Edit35, fUi->Edit41};
}

// Stops any exchange and also drops the open connection, which a plain cancel leaves connected.
void TForm1::FormHide() {
  StopExchange();
  fWorker->Exchanges().Disconnect();
}

void TForm1::hideEvent(QHideEvent* event) {
  // Minimising hides the window too, but only closing it ends the connection.
  if (!event->spontaneous()) FormHide();
  QWidget::hideEvent(event);
}

// fSamples and the list rows stay index for index alike; Button7Click and SaveRequestAs rely on a
// row number selecting the matching entry.
void TForm1::FillSampleList() {
  fUi->ListBox1->clear();
  fSamples = ListSampleEntries(DataFolders(fProgramFolder, "samples"));
  for (const TSampleEntry& sample : fSamples)
    fUi->ListBox1->addItem(QString::fromStdString(sample.Name));
}

void TForm1::BuildPageButtons() {
  // The tab widget's own bar shows one scrolling row; every caption must show at
  // once, so a wrapping row of buttons selects the pages instead.
  QTabWidget* pages = fUi->PageControl1;
  pages->tabBar()->hide();
  auto* layout = new TFlowLayout(fUi->PageControl1Tabs);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Height-for-width lets the flow layout make the strip taller when the buttons wrap into more
  // rows.
  policy.setHeightForWidth(true);
  fUi->PageControl1Tabs->setSizePolicy(policy);
  fPageButtons = new QButtonGroup(this);
  for (int index = 0; index < pages->count(); ++index) {
    auto* button = new QToolButton(fUi->PageControl1Tabs);
    button->setObjectName(QStringLiteral("PageButton_") + pages->widget(index)->objectName());
    button->setText(pages->tabText(index));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::TabFocus);
    // Each button's id is its page index, so idClicked goes straight to setCurrentIndex, and
    // currentChanged finds the button to check.
    fPageButtons->addButton(button, index);
    layout->addWidget(button);
  }
  connect(fPageButtons, &QButtonGroup::idClicked, pages, &QTabWidget::setCurrentIndex);
  connect(pages, &QTabWidget::currentChanged, this, [this](int index) {
    if (QAbstractButton* button = fPageButtons->button(index)) button->setChecked(true);
  });
  // Checks the button of the page that is current at start, since currentChanged fires only on
  // later changes.
  if (QAbstractButton* button = fPageButtons->button(pages->currentIndex()))
    button->setChecked(true);
}

// Builds the request text: every control value under the pages, plus the two added by name, the
// active page, and the selected sample go to PrepareRequest.
void TForm1::Button7Click() {
  fUi->Memo1->clear();
  TControlValues values = CollectControlValues(fUi->PageControl1);
  values.Texts["Edit_UserData"] = fUi->Edit_UserData->text().toStdString();
  values.Checks["CheckBox1"] = fUi->CheckBox1->isChecked();
  TPrepareInput input;
  input.ActivePage = fUi->PageControl1->currentWidget()->objectName().toStdString();
  const QListWidgetItem* current = fUi->ListBox1->currentItem();
  // currentRow can stay set while nothing is selected, so a sample counts only when its item is
  // also selected.
  input.SelectedSample =
      SampleRowForPrepare(fUi->ListBox1->currentRow(), current != nullptr && current->isSelected());
  input.Samples = fSamples;
  input.Compose =
      TComposeContext{std::move(values), MakeRegionalDateTimeParser(fLocale), NowWireDateTime()};
  // When PrepareRequest throws, the error is shown and the request pane stays cleared.
  try {
    SetRequestText(PaneTextOf(PrepareRequest(input)));
  } catch (const std::exception& error) {
    ShowMessage(QString::fromStdString(error.what()));
  }
}

void TForm1::ListBox1DblClick() {
  // Goes through the button's click, which does nothing while the button is disabled, so a
  // double-click cannot prepare during an exchange.
  fUi->Button7->click();
}

void TForm1::Button2Click() {
  // Field texts are copied into the lambda now, because it runs on the worker's thread and must
  // not read widgets. Connect shows no reply, so the reply pane is left as it is.
  StartExchange(
      [host = fUi->Edit1->text().toStdString(), port = fUi->Edit2->text().toStdString(),
       timeout = fUi->Edit40->text().toStdString()](TClientExchanges& exchanges) {
        exchanges.Connect(host, port, timeout);
        return std::string();
      },
      false, false);
}

void TForm1::Button3Click() {
  // Disconnects only when no exchange is running.
  if (!fWorker->Running()) fWorker->Exchanges().Disconnect();
}

void TForm1::Button1Click() {
  StartExchange(
      [text = SendTextOf(fUi->Memo1->document()->toRawText()),
       reindent = fUi->CheckBox2->isChecked()](TClientExchanges& exchanges) {
        return exchanges.ExchangeTcp(text, reindent);
      },
      true, false);
}

void TForm1::Button4Click() {
  StartExchange(
      [url = fUi->Edit35->text().toStdString(),
       text = SendTextOf(fUi->Memo1->document()->toRawText())](TClientExchanges& exchanges) {
        return exchanges.PostHttp(url, text);
      },
      true, false);
}

void TForm1::Button5Click() {
  StartExchange(
      [url = fUi->Edit41->text().toStdString(),
       text = SendTextOf(fUi->Memo1->document()->toRawText())](TClientExchanges& exchanges) {
        return exchanges.PostHttps(url, text);
      },
      true, false);
}

void TForm1::Button6Click() {
  StartExchange(
      [url = fUi->Edit42->text().toStdString(),
       text = SendTextOf(fUi->Memo1->document()->toRawText())](TClientExchanges& exchanges) {
        return exchanges.PostRemoteHttps(url, text);
      },
      true, true);
}

// Does nothing while an exchange runs. The reply pane is cleared, and its placeholder emptied,
// only for exchanges that show a reply.
void TForm1::StartExchange(TExchangeWorker::TSend send, bool showsReply, bool remoteRow) {
  if (fWorker->Running()) return;
  if (showsReply) {
    fUi->Memo2->Clear();
    fUi->Memo2->SetPlaceholderText(QString());
  }
  fShowsReply = showsReply;
  // Disabling the clicked button moves the focus on; it goes back there afterwards.
  fFocusBeforeSend = QApplication::focusWidget();
  SetInputsEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  fCancelButton->setEnabled(true);
  // The callback runs on the worker's thread. A queued invokeMethod moves FinishExchange onto this
  // window's thread, carrying the generation of the exchange that ended.
  fWorker->Start(std::move(send), showsReply, remoteRow, [this](unsigned generation) {
    QMetaObject::invokeMethod(
        this, [this, generation] { FinishExchange(generation); }, Qt::QueuedConnection);
  });
}

void TForm1::FinishExchange(unsigned generation) {
  // When Collect does not accept this generation, the UI is not touched and no outcome is read.
  if (!fWorker->Collect(generation)) return;
  EndBusy();
  const TExchangeOutcome& outcome = fWorker->Outcome();
  if (fShowsReply) {
    // The status line gets the timings when the exchanges have any. On success it also gets the
    // note of what the view left out, read before the view is moved into the pane.
    const std::optional<TExchangeTimings> timings = fWorker->Exchanges().LastTimings();
    QString status = timings ? QString::fromStdString(FormatExchangeTimings(*timings)) : QString();
    TPaneView view = fWorker->TakeView();
    if (outcome.Succeeded) status += LeftOutNote(view);
    fStatusLine->setText(status);
    // On failure the reply pane stays cleared and the messages below are shown instead.
    if (outcome.Succeeded) fUi->Memo2->ShowView(std::move(view));
  }
  // An open bytes window follows each exchange, failed ones included.
  if (fBytesWindow && fBytesWindow->isVisible()) fBytesWindow->ShowView(fWorker->TakeBytesView());
  if (!outcome.Succeeded) {
    for (const std::string& message : outcome.Messages)
      ShowMessage(QString::fromStdString(message));
  }
}

void TForm1::ShowBytesWindow() {
  // Created once, as a child of this window. Its OpenChanged keeps bytes while it is open or while
  // the menu option is checked; the toggle handler in BuildWorkControls uses the same rule.
  if (!fBytesWindow) {
    fBytesWindow = new TBytesWindow(this);
    // Exchanges keep their bytes only while someone looks at them, or asked to.
    fBytesWindow->OpenChanged = [this](bool open) {
      fWorker->Exchanges().SetKeepBytes(open || fKeepBytesAction->isChecked());
    };
  }
  // Not while an exchange runs: its bytes belong to the worker's thread until it ends.
  if (!fWorker->Running()) fBytesWindow->ShowBytes(fWorker->Exchanges().LastBytes());
  fBytesWindow->show();
  fBytesWindow->raise();
  fBytesWindow->activateWindow();
}

void TForm1::StopExchange() {
  // EndBusy runs here at once; the worker's later finish is then refused by Collect in
  // FinishExchange.
  if (!fWorker->Running()) return;
  fWorker->Stop();
  EndBusy();
}

void TForm1::CancelExchange() {
  if (!fWorker->Running()) return;
  // Only a pane that was cleared for this exchange gets the cancelled placeholder. The status line
  // always shows it.
  const bool showsReply = fShowsReply;
  StopExchange();
  if (showsReply) {
    fUi->Memo2->Clear();
    fUi->Memo2->SetPlaceholderText(kCancelledText);
  }
  fStatusLine->setText(kCancelledText);
}

void TForm1::EndBusy() {
  fCancelButton->setEnabled(false);
  // Pairs with the setOverrideCursor in StartExchange. Each start must reach exactly one EndBusy,
  // or the wait cursor stays on the cursor stack.
  QApplication::restoreOverrideCursor();
  SetInputsEnabled(true);
  if (fFocusBeforeSend) fFocusBeforeSend->setFocus();
}

void TForm1::SetInputsEnabled(bool enabled) {
  for (QWidget* input :
       std::initializer_list<QWidget*>{fUi->Button1, fUi->Button2, fUi->Button3, fUi->Button4,
                                       fUi->Button5, fUi->Button6, fUi->Button7, fUi->ListBox1}) {
    input->setEnabled(enabled);
  }
  // The request pane is made read-only rather than disabled, so it can still be scrolled and
  // selected while sending.
  fUi->Memo1->setReadOnly(!enabled);
}

void TForm1::ShowMessage(const QString& message) {
  // The window's own hook wins, then the global MessageBoxHook, and only without either does a
  // warning box open.
  if (fMessageHook) {
    fMessageHook(message);
  } else if (MessageBoxHook) {
    MessageBoxHook(message);
  } else {
    QMessageBox::warning(this, ProgramTitle(), message);
  }
}

void TForm1::SetRequestText(const QString& text) {
  // Detached first, so that a text over the limit is never coloured on its way in.
  fRequestHighlighter->setDocument(nullptr);
  fUi->Memo1->setPlainText(text);
  // Attaches again only when the new text is within the highlighter's limit.
  fRequestHighlighter->FollowDocument(fUi->Memo1->document());
}

void TForm1::BuildWorkControls() {
  auto* menuBar = new QMenuBar(this);
  menuBar->setObjectName(QStringLiteral("MainMenu"));
  QMenu* fileMenu = menuBar->addMenu(QStringLiteral("&File"));
  QAction* saveRequest = fileMenu->addAction(QStringLiteral("Save request as\u2026"));
  saveRequest->setObjectName(QStringLiteral("SaveRequestAction"));
  connect(saveRequest, &QAction::triggered, this, &TForm1::SaveRequestAs);
  QMenu* viewMenu = menuBar->addMenu(QStringLiteral("&View"));
  QAction* viewBytes = viewMenu->addAction(QStringLiteral("Bytes of the last exchange"));
  viewBytes->setObjectName(QStringLiteral("ViewBytesAction"));
  connect(viewBytes, &QAction::triggered, this, &TForm1::ShowBytesWindow);
  // Bytes are kept while this is checked or while the bytes window is visible.
  fKeepBytesAction = viewMenu->addAction(QStringLiteral("Keep bytes of every exchange"));
  fKeepBytesAction->setObjectName(QStringLiteral("KeepBytesAction"));
  fKeepBytesAction->setCheckable(true);
  connect(fKeepBytesAction, &QAction::toggled, this, [this](bool keep) {
    fWorker->Exchanges().SetKeepBytes(keep || (fBytesWindow && fBytesWindow->isVisible()));
  });
  QMenu* helpMenu = menuBar->addMenu(QStringLiteral("&Help"));
  QAction* about = helpMenu->addAction(QStringLiteral("About\u2026"));
  about->setObjectName(QStringLiteral("AboutAction"));
  about->setShortcut(QKeySequence::HelpContents);
  connect(about, &QAction::triggered, this, [this] {
    QMessageBox::about(
        this, QStringLiteral("About ") + ProgramTitle(),
        ProgramTitle() + QStringLiteral(" ") + QCoreApplication::applicationVersion() +
            QStringLiteral("\n\n") +
            QString::fromStdString(DescribeDataFolders(fProgramFolder, {"samples"})));
  });
  fUi->FormLayout->setMenuBar(menuBar);

  fFindBar = new TFindBar(fUi->Memo1, fUi->Memo2, this);
  fUi->FormLayout->addWidget(fFindBar);

  auto* statusRow = new QHBoxLayout;
  fStatusLine = new QLabel(this);
  fStatusLine->setObjectName(QStringLiteral("StatusLine"));
  fStatusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long line wraps rather than running past the window's right edge.
  fStatusLine->setWordWrap(true);
  // The ignored horizontal policy stops the label's text width from widening the window; the text
  // wraps within the space given.
  fStatusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  fCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  fCancelButton->setObjectName(QStringLiteral("ButtonCancel"));
  fCancelButton->setEnabled(false);
  connect(fCancelButton, &QPushButton::clicked, this, &TForm1::CancelExchange);
  statusRow->addWidget(fStatusLine, 1);
  statusRow->addWidget(fCancelButton);
  fUi->FormLayout->addLayout(statusRow);

  fRequestHighlighter = new TXmlHighlighter(this);
  fRequestHighlighter->FollowDocument(fUi->Memo1->document());

  // action may be a lambda or a member function pointer; connect accepts either with this as the
  // context.
  const auto addShortcut = [this](QKeySequence keys, auto action) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  const auto sendTcp = [this] {
    if (fUi->Button1->isEnabled()) fUi->Button1->click();
  };
  addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), sendTcp);
  addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), sendTcp);
  addShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), [this] {
    if (fUi->Button7->isEnabled()) fUi->Button7->click();
  });
  addShortcut(QKeySequence::Find, &TForm1::ShowFindBar);
  // Escape cancels a running exchange first. Only when none runs does it close an open find bar.
  addShortcut(QKeySequence(Qt::Key_Escape), [this] {
    if (fWorker->Running()) {
      CancelExchange();
    } else if (fFindBar->isVisible()) {
      fFindBar->Close();
    }
  });
}

// Gives accessible names. Buttons take their own text, and labels with a buddy name that buddy.
// Unbuddied labels and still unnamed line edits and combo boxes are paired by position within each
// parent through PairFieldLabels. The '&' mnemonic markers are removed from every name.
void TForm1::NameControls() {
  // Fields are named after their labels by place, so the layouts must have placed them.
  fUi->FormLayout->activate();
  std::map<QWidget*, std::pair<std::vector<TPlacedControl>, std::vector<TPlacedControl>>> byParent;
  std::map<std::string, QWidget*> byName;
  const auto placed = [](QWidget* widget) {
    const QRect rect = widget->geometry();
    return TPlacedControl{.Name = widget->objectName().toStdString(),
                          .X = rect.x(),
                          .Y = rect.y(),
                          .Width = rect.width(),
                          .Height = rect.height()};
  };
  for (QWidget* widget : findChildren<QWidget*>()) {
    // Widgets without an object name are skipped, since pairing works through names and byName
    // needs them.
    if (widget->objectName().isEmpty()) continue;
    byName[widget->objectName().toStdString()] = widget;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      button->setAccessibleName(button->text().remove(u'&'));
    } else if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && label->buddy()) {
      label->buddy()->setAccessibleName(label->text().remove(u'&'));
    } else if (label != nullptr) {
      byParent[widget->parentWidget()].first.push_back(placed(widget));
    } else if ((qobject_cast<QLineEdit*>(widget) != nullptr ||
                qobject_cast<QComboBox*>(widget) != nullptr) &&
               widget->accessibleName().isEmpty()) {
      byParent[widget->parentWidget()].second.push_back(placed(widget));
    }
  }
  for (const auto& [parent, controls] : byParent) {
    for (const auto& [field, label] : PairFieldLabels(controls.first, controls.second)) {
      // Field and label come back as object names and are looked up in byName; with duplicate
      // object names, the last widget found under that name is used.
      byName[field]->setAccessibleName(static_cast<QLabel*>(byName[label])->text().remove(u'&'));
    }
  }
  fUi->ListBox1->setAccessibleName(
      fUi->PageControl1->tabText(fUi->PageControl1->indexOf(fUi->TabSheet26)));
  fUi->Memo1->setAccessibleName(QStringLiteral("Request"));
  fUi->Memo2->setAccessibleName(QStringLiteral("Reply"));
  fUi->PageControl1->setAccessibleName(QStringLiteral("Messages"));
}

void TForm1::SaveRequestAs() {
  // An empty sample is more often a slip than a wish: it is written only when asked for.
  if (fUi->Memo1->document()->isEmpty()) {
    const QString question =
        QStringLiteral("The request pane is empty. Save an empty sample of 0 bytes?");
    const bool yes =
        fQuestionHook ? fQuestionHook(question)
                      : QMessageBox::question(this, ProgramTitle(), question) == QMessageBox::Yes;
    if (!yes) return;
  }
  std::optional<QString> name;
  if (fSampleNameHook) {
    name = fSampleNameHook();
  } else {
    bool accepted = false;
    const QString typed =
        QInputDialog::getText(this, ProgramTitle(), QStringLiteral("Sample name:"),
                              QLineEdit::Normal, QString(), &accepted);
    if (accepted) name = typed;
  }
  // No name means the dialog or hook was cancelled, and nothing is saved.
  if (!name) return;
  try {
    // SaveSampleFile returns the name it actually saved under. After the list is refilled, the row
    // with that name is selected; when no entry matches, the selection is left as the refill left
    // it.
    const std::string saved = SaveSampleFile(SampleSaveFolder(fProgramFolder), name->toStdString(),
                                             SendTextOf(fUi->Memo1->document()->toRawText()));
    FillSampleList();
    const auto found =
        std::find_if(fSamples.begin(), fSamples.end(),
                     [&](const TSampleEntry& sample) { return sample.Name == saved; });
    if (found != fSamples.end())
      fUi->ListBox1->setCurrentRow(static_cast<int>(found - fSamples.begin()));
  } catch (const std::exception& error) {
    ShowMessage(QString::fromStdString(error.what()));
  }
}

void TForm1::ShowFindBar() {
  fFindBar->Open();
}
