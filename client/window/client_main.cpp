#include "client_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QHideEvent>
#include <QMessageBox>
#include <QTabBar>
#include <QToolButton>

#include "ClientPrepare.h"
#include "ControlValuesQt.h"
#include "FlowLayout.h"
#include "NIniFiles.h"
#include "RegionalDateTime.h"
#include "RememberedFields.h"
#include "DataFolders.h"
#include "SampleFiles.h"
#include "ui_client_main.h"

QString ProgramTitle() { return QStringLiteral("Interface Client"); }

TForm1::TForm1(std::filesystem::path programFolder, QLocale locale, QWidget* parent)
    : QWidget(parent),
      fUi(std::make_unique<Ui::Form1>()),
      fProgramFolder(
          programFolder.empty()
              ? std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String())
              : std::move(programFolder)),
      fLocale(std::move(locale)),
      fExchanges(std::make_unique<TClientExchanges>(TTlsTrust{
          .ExtraRootsFile = fProgramFolder / "trusted.pem",
          .UserRootsFile = UserConfigFolder() / "trusted.pem"})) {
  fUi->setupUi(this);
  BuildPageButtons();
  fUi->PageControl1->setCurrentWidget(fUi->TabSheet26);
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

  FormCreate();
}

TForm1::~TForm1() {
  StopExchange();
  FormDestroy();
}

void TForm1::SetMessageHook(TMessageHook hook) { fMessageHook = std::move(hook); }

bool TForm1::ExchangeRunning() const { return fBusy; }

void TForm1::FormCreate() {
  setWindowTitle(ProgramTitle());
  const TWireDateTime now = NowWireDateTime();
  fUi->Edit5->setText(FormatRegionalDateTime(fLocale, now));
  fUi->Edit6->setText(FormatRegionalDateTime(fLocale, AddDays(now, 1)));
  FillSampleList();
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

void TForm1::FormHide() {
  StopExchange();
  fExchanges->Disconnect();
}

void TForm1::hideEvent(QHideEvent* event) {
  // Minimising hides the window too, but only closing it ends the connection.
  if (!event->spontaneous()) FormHide();
  QWidget::hideEvent(event);
}

void TForm1::FillSampleList() {
  fUi->ListBox1->clear();
  fSamples = ListSampleEntries(DataFolders(fProgramFolder, "samples"));
  for (const TSampleEntry& sample : fSamples) fUi->ListBox1->addItem(QString::fromStdString(sample.Name));
}

void TForm1::BuildPageButtons() {
  // The tab widget's own bar shows one scrolling row; every caption must show at
  // once, so a wrapping row of buttons selects the pages instead.
  QTabWidget* pages = fUi->PageControl1;
  pages->tabBar()->hide();
  auto* layout = new TFlowLayout(fUi->PageControl1Tabs);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  fUi->PageControl1Tabs->setSizePolicy(policy);
  fPageButtons = new QButtonGroup(this);
  for (int index = 0; index < pages->count(); ++index) {
    auto* button = new QToolButton(fUi->PageControl1Tabs);
    button->setObjectName(QStringLiteral("PageButton_") + pages->widget(index)->objectName());
    button->setText(pages->tabText(index));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::TabFocus);
    fPageButtons->addButton(button, index);
    layout->addWidget(button);
  }
  connect(fPageButtons, &QButtonGroup::idClicked, pages, &QTabWidget::setCurrentIndex);
  connect(pages, &QTabWidget::currentChanged, this, [this](int index) {
    if (QAbstractButton* button = fPageButtons->button(index)) button->setChecked(true);
  });
  if (QAbstractButton* button = fPageButtons->button(pages->currentIndex()))
    button->setChecked(true);
}

void TForm1::Button7Click() {
  fUi->Memo1->clear();
  TControlValues values = CollectControlValues(fUi->PageControl1);
  values.Texts["Edit_UserData"] = fUi->Edit_UserData->text().toStdString();
  values.Checks["CheckBox1"] = fUi->CheckBox1->isChecked();
  TPrepareInput input;
  input.ActivePage = fUi->PageControl1->currentWidget()->objectName().toStdString();
  input.SelectedSample = fUi->ListBox1->currentRow();
  input.Samples = fSamples;
  input.Compose =
      TComposeContext{std::move(values), MakeRegionalDateTimeParser(fLocale), NowWireDateTime()};
  try {
    fUi->Memo1->setPlainText(PaneTextOf(PrepareRequest(input)));
  } catch (const std::exception& error) {
    ShowMessage(QString::fromStdString(error.what()));
  }
}

void TForm1::ListBox1DblClick() { fUi->Button7->click(); }

void TForm1::Button2Click() {
  StartExchange(
      [this, host = fUi->Edit1->text().toStdString(), port = fUi->Edit2->text().toStdString(),
       timeout = fUi->Edit40->text().toStdString()] {
        fExchanges->Connect(host, port, timeout);
        return std::string();
      },
      false, false);
}

void TForm1::Button3Click() {
  if (!fBusy) fExchanges->Disconnect();
}

void TForm1::Button1Click() {
  StartExchange(
      [this, text = SendTextOf(fUi->Memo1->document()->toRawText()),
       reindent = fUi->CheckBox2->isChecked()] { return fExchanges->ExchangeTcp(text, reindent); },
      true, false);
}

void TForm1::Button4Click() {
  StartExchange(
      [this, url = fUi->Edit35->text().toStdString(),
       text = SendTextOf(fUi->Memo1->document()->toRawText())] {
        return fExchanges->PostHttp(url, text);
      },
      true, false);
}

void TForm1::Button5Click() {
  StartExchange(
      [this, url = fUi->Edit41->text().toStdString(),
       text = SendTextOf(fUi->Memo1->document()->toRawText())] {
        return fExchanges->PostHttps(url, text);
      },
      true, false);
}

void TForm1::Button6Click() {
  StartExchange(
      [this, url = fUi->Edit42->text().toStdString(),
       text = SendTextOf(fUi->Memo1->document()->toRawText())] {
        return fExchanges->PostRemoteHttps(url, text);
      },
      true, true);
}

void TForm1::StartExchange(std::function<std::string()> send, bool showsReply, bool remoteRow) {
  if (fBusy) return;
  if (showsReply) fUi->Memo2->clear();
  fBusy = true;
  fShowsReply = showsReply;
  const unsigned generation = ++fGeneration;
  // Disabling the clicked button moves the focus on; it goes back there afterwards.
  fFocusBeforeSend = QApplication::focusWidget();
  SetInputsEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  fWorker = std::thread([this, send = std::move(send), remoteRow, generation] {
    fOutcome = RunExchange(send, remoteRow);
    QMetaObject::invokeMethod(
        this, [this, generation] { FinishExchange(generation); }, Qt::QueuedConnection);
  });
}

void TForm1::FinishExchange(unsigned generation) {
  if (!fBusy || generation != fGeneration) return;
  fWorker.join();
  EndBusy();
  if (fOutcome.Succeeded) {
    if (fShowsReply) fUi->Memo2->setPlainText(PaneTextOf(fOutcome.Reply));
  } else {
    for (const std::string& message : fOutcome.Messages)
      ShowMessage(QString::fromStdString(message));
  }
}

void TForm1::StopExchange() {
  if (!fBusy) return;
  fExchanges->Abort();
  fWorker.join();
  fExchanges->ResetAbort();
  EndBusy();
}

void TForm1::EndBusy() {
  fBusy = false;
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
  fUi->Memo1->setReadOnly(!enabled);
}

void TForm1::ShowMessage(const QString& message) {
  if (fMessageHook) {
    fMessageHook(message);
  } else if (MessageBoxHook) {
    MessageBoxHook(message);
  } else {
    QMessageBox::warning(this, ProgramTitle(), message);
  }
}
